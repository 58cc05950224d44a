// The remote queries' list and editor over the configuration's query list:
// new, change (button and double click), delete without a question, the
// one-line view of a text of several lines, an empty code refused.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/app/configuration.h"
#include "server/setup/remote_query_dialogs.h"
#include "server/setup/tests/dialog_test_support.h"
#include "widgets/tests/support/screenshot_writer.h"

using setup_test::Find;
using setup_test::WhenModalShows;

namespace {

// Answers the next editor with the code and text (OK).
void AnswerEditor(const QString& code, const QString& text) {
    // This has to be called before the action that opens the editor, because that action does not
    // return until the editor closes. The code and text are captured by value, as the function
    // runs later than this call.
    WhenModalShows([code, text](QDialog& dialog) {
        Find<QLineEdit>(dialog, "c1142")->setText(code);
        Find<QPlainTextEdit>(dialog, "c1018")->setPlainText(text);
        dialog.accept();
    });
}

// Gives the rows as they are displayed, sorted by code, which need not be the order of the query
// list behind them.
std::vector<std::string> Lines(QTreeWidget& list) {
    std::vector<std::string> lines;
    for (int row = 0; row < list.topLevelItemCount(); ++row) {
        const QTreeWidgetItem* item = list.topLevelItem(row);
        lines.push_back((item->text(0) + QLatin1Char('\t') + item->text(1)).toStdString());
    }
    return lines;
}

} // namespace

TEST(SetupRemoteQueryDlg, NewChangeAndDeleteWorkOnTheListInPlace) {
    // The queries are put in out of order on purpose, so a row and its index in the list differ:
    // row 0 shows code 10, which is queries[1].
    CRemoteQueryList queries;
    queries.Append({"20", "Pegel $PARAMETER"});
    queries.Append({"10", "Alles ruhig"});
    std::vector<std::string> topics;
    SetupDialogServices services;
    services.showHelp = [&](const std::string& topic) { topics.push_back(topic); };
    CSetupRemoteQueryDlg dialog(queries, nullptr, services);
    QTreeWidget& list = dialog.GetList();
    // Sorted by code; the first line selected on opening.
    EXPECT_EQ(Lines(list), (std::vector<std::string>{"10\tAlles ruhig", "20\tPegel $PARAMETER"}));
    EXPECT_EQ(list.currentItem()->text(0), QStringLiteral("10"));
    EXPECT_TRUE(Find<QPushButton>(dialog, "c1027")->isEnabled());

    // A text of two lines: one list line, CR LF in the list.
    AnswerEditor(QStringLiteral("30"), QStringLiteral("Erste Zeile\nZweite Zeile"));
    dialog.OnNew();
    ASSERT_EQ(queries.GetAll().size(), 3U);
    // The new query goes to the end of the list. Its line break, a bare LF in the editor, is
    // stored as CR LF and shown as a blank in the row.
    EXPECT_EQ(queries.GetAll()[2], (RemoteQuery{"30", "Erste Zeile\r\nZweite Zeile"}));
    EXPECT_EQ(Lines(list)[2], "30\tErste Zeile Zweite Zeile");
    EXPECT_EQ(MakeRemoteQueryLine("30", "Erste Zeile\r\nZweite Zeile"),
              "30\tErste Zeile Zweite Zeile");

    // The same code twice is kept.
    list.setCurrentItem(list.topLevelItem(1));
    AnswerEditor(QStringLiteral("10"), QStringLiteral("Pegel hoch"));
    dialog.OnChange();
    EXPECT_EQ(queries.GetAll()[0], (RemoteQuery{"10", "Pegel hoch"}));
    EXPECT_EQ(queries.GetAll()[1].code, "10");
    // The changed row moves when the view is sorted again, and with two codes of 10 it is the text
    // that shows the selection followed it.
    EXPECT_EQ(list.currentItem()->text(1), QStringLiteral("Pegel hoch"));

    // A double click changes too.
    QTreeWidgetItem* third = list.findItems(QStringLiteral("30"), Qt::MatchExactly).front();
    list.setCurrentItem(third);
    AnswerEditor(QStringLiteral("31"), QStringLiteral("Drei"));
    Q_EMIT list.itemDoubleClicked(third, 0);
    EXPECT_EQ(queries.GetAll()[2], (RemoteQuery{"31", "Drei"}));

    // Delete without a question; the other lines still name their queries.
    list.setCurrentItem(list.topLevelItem(0));
    // Two rows have the code 10 at this point, so the text is what identifies the query that must
    // be gone.
    const std::string first = list.topLevelItem(0)->text(1).toStdString();
    dialog.OnDelete();
    ASSERT_EQ(queries.GetAll().size(), 2U);
    for (const RemoteQuery& query : queries.GetAll()) {
        EXPECT_NE(query.text, first);
    }
    // The deletion has shifted the indexes in the list, and code 31 must still lead to its own
    // query.
    list.setCurrentItem(list.findItems(QStringLiteral("31"), Qt::MatchExactly).front());
    dialog.OnDelete();
    list.setCurrentItem(list.topLevelItem(0));
    dialog.OnDelete();
    EXPECT_TRUE(queries.GetAll().empty());
    EXPECT_EQ(list.topLevelItemCount(), 0);
    // With no row left there is nothing to act on, and the button has to be disabled.
    EXPECT_FALSE(Find<QPushButton>(dialog, "c1025")->isEnabled());
    Find<QPushButton>(dialog, "c1167")->click();
    EXPECT_EQ(topics, std::vector<std::string>{"page0047.htm"});
}

TEST(EditRemoteQueryDlg, AnEmptyCodeIsRefusedWithAMessageAndTheDialogStaysOpen) {
    std::vector<QString> messages;
    SetupDialogServices services;
    services.showMessage = [&](const QString& text) { messages.push_back(text); };
    CEditRemoteQueryDlg editor("7", "Eins\r\nZwei", nullptr, services);
    // The editor works with LF. The CR LF is put back by GetText(), as the last line of this test
    // shows.
    EXPECT_EQ(Find<QPlainTextEdit>(editor, "c1018")->toPlainText(), QStringLiteral("Eins\nZwei"));
    editor.show();
    // A code of blanks counts as empty, so a check for an empty string alone would not be enough.
    Find<QLineEdit>(editor, "c1142")->setText(QStringLiteral("  "));
    editor.accept();
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_EQ(messages[0], QString::fromUtf8(remote_query_texts::kNoCode));
    EXPECT_TRUE(editor.isVisible());
    // The result is still 0, so a caller cannot take the refused OK for an accepted one.
    EXPECT_EQ(editor.result(), 0);
    Find<QLineEdit>(editor, "c1142")->setText(QStringLiteral("8"));
    editor.accept();
    EXPECT_EQ(editor.result(), QDialog::Accepted);
    EXPECT_EQ(editor.GetCode(), "8");
    EXPECT_EQ(editor.GetText(), "Eins\r\nZwei");
}

TEST(SetupRemoteQueryDlg, ScreenshotsOfTheListAndTheEditor) {
    CRemoteQueryList queries;
    queries.Append({"10", "Alles ruhig"});
    // An ampersand in the code, an umlaut and a line break in the text are there so that the
    // pictures show how such characters are drawn.
    queries.Append({"20&", "Pegel $PARAMETER\r\nbitte prüfen"});
    CSetupRemoteQueryDlg list(queries, nullptr);
    list.show();
    EXPECT_FALSE(ScreenshotWriter::Write(list, QStringLiteral("setup_remote_query")).isEmpty());
    list.hide();
    CEditRemoteQueryDlg editor("20&", "Pegel $PARAMETER\r\nbitte prüfen", nullptr);
    editor.show();
    EXPECT_FALSE(ScreenshotWriter::Write(editor, QStringLiteral("edit_remote_query")).isEmpty());
}
