// The sender's dialogs: their texts, buttons and what OK hands on.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "clients/quembly/quembly_command.h"
#include "clients/quembly/windows/quembly_windows.h"
#include "widgets/tests/support/screenshot_writer.h"

namespace {

// Gives null both when no modal dialog is open and when the open one is of another class, so
// callers check the result before they use it.
template <typename Dialog> Dialog* ActiveDialog() {
    return qobject_cast<Dialog*>(QApplication::activeModalWidget());
}

// Joins the labels in the order findChildren gives them, so a comparison checks that order too.
// The text keeps the shortcut mark, as in "&Hilfe...".
QString ButtonTexts(const QWidget& dialog) {
    QStringList texts;
    for (const QPushButton* button : dialog.findChildren<QPushButton*>()) {
        texts << button->text();
    }
    return texts.join(",");
}

TEST(QuemblyDialog, TheCommandDialogWithItsTextsButtonsHelpAndInfo) {
    CMainDlg dialog;
    EXPECT_EQ(dialog.windowTitle(), "Moltrane Send !");
    EXPECT_EQ(dialog.findChild<QLabel*>("c1001")->text(),
              "Sie haben Quembly ohne Parameter aufgerufen !");
    EXPECT_EQ(dialog.findChild<QLabel*>("c1002")->text(),
              "Bitte geben Sie jetzt den &Sendeauftrag ein:");
    EXPECT_EQ(dialog.findChild<QLineEdit*>("c1000")->text(), "*|Empfänger|Text|||||");
    EXPECT_EQ(ButtonTexts(dialog), "OK,Abbrechen,&Hilfe...,&Info...");
    dialog.show();
    ScreenshotWriter::Write(dialog, "quembly_command_dialog");

    // "Hilfe..." and "Info..." open their dialogs over it.
    QTimer::singleShot(0, [] {
        CHelpDlg* help = ActiveDialog<CHelpDlg>();
        // A failed ASSERT returns from this lambda only, not from the test around it.
        ASSERT_NE(help, nullptr);
        EXPECT_EQ(help->windowTitle(), "Hilfe zu Quembly");
        EXPECT_EQ(help->findChild<QLabel*>("c1001")->text(),
                  "Mit Hilfe von Quembly können Sie Moltrane von der Kommandozeile aus "
                  "Fernsteuern !");
        auto* text = help->findChild<QPlainTextEdit*>("c1000");
        EXPECT_TRUE(text->isReadOnly());
        // The edit gives its lines back with "\n" alone, so the "\r\n" of the help text is reduced
        // before the two are compared.
        EXPECT_EQ(text->toPlainText().toStdString(),
                  QString::fromStdString(QuemblyHelpText()).replace("\r\n", "\n").toStdString());
        ScreenshotWriter::Write(*help, "quembly_help_dialog");
        QTest::mouseClick(help->findChild<QPushButton*>("c1"), Qt::LeftButton);
    });
    // The callback must be queued before this click: a dialog run modally holds the click until it
    // closes, and its own event loop is what reaches the callback.
    QTest::mouseClick(dialog.findChild<QPushButton*>("c1003"), Qt::LeftButton);
    QTimer::singleShot(0, [] {
        CAboutDlg* about = ActiveDialog<CAboutDlg>();
        ASSERT_NE(about, nullptr);
        EXPECT_EQ(about->windowTitle(), "Info über Quembly");
        EXPECT_EQ(about->findChild<QLabel*>("c1000")->text(), "Quembly");
        // Only the prefix is compared, so a new version number does not break the test.
        EXPECT_TRUE(about->findChild<QLabel*>("c1001")->text().startsWith("Version "));
        ScreenshotWriter::Write(*about, "quembly_about");
        QTest::mouseClick(about->findChild<QPushButton*>("c1"), Qt::LeftButton);
    });
    QTest::mouseClick(dialog.findChild<QPushButton*>("c1004"), Qt::LeftButton);
    EXPECT_TRUE(dialog.isVisible()) << "the command dialog stays open";
}

// What the windows give the run: the edit text on OK, nothing on "Abbrechen".
TEST(QuemblyDialog, OkHandsOnTheEditTextAndAbbrechenNothing) {
    // The windows object keeps a reference to argc, so argc is declared first and outlives it.
    int argc = 0;
    CQuemblyWindows windows(argc, nullptr);
    for (const bool ok : {true, false}) {
        QTimer::singleShot(0, [ok] {
            CMainDlg* dialog = ActiveDialog<CMainDlg>();
            ASSERT_NE(dialog, nullptr);
            // Both rounds type the same text, so the empty result of the second shows that "c2"
            // drops a command already entered.
            dialog->findChild<QLineEdit*>("c1000")->setText("/R [check()]");
            QTest::mouseClick(dialog->findChild<QPushButton*>(ok ? "c1" : "c2"), Qt::LeftButton);
        });
        // Blocks until the queued callback has clicked: the first round gives "/R [check()]", the
        // second nullopt.
        EXPECT_EQ(windows.AskForCommand(),
                  ok ? std::optional<std::string>("/R [check()]") : std::nullopt);
    }
}

} // namespace
