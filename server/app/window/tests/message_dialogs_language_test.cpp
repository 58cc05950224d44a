// The messages and remote-query dialogs in English, through the window
// program's built translation file, with their screenshots.
#include <QComboBox>
#include <QListWidget>
#include <QCoreApplication>
#include <QPushButton>
#include <QTranslator>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "platform/tests/support/temp_folder.h"
#include "server/app/configuration.h"
#include "server/setup/message_dialogs.h"
#include "server/setup/remote_query_dialogs.h"
#include "widgets/tests/support/screenshot_writer.h"

namespace {

// Runs the message and remote-query dialogs under the built English translation and checks their
// titles, labels and formatted texts. The English object has to stand before the first dialog is
// built, because Qt looks up a translated text at the moment it is asked for. Each dialog is built
// on fixed sample data, checked, and then shown for its picture.
const QString kEnglishFile =
    QStringLiteral(MOLTRANE_BINARY_DIR "/server/app/window/program/translations/vaskUK.qm");

// Keeps the translator installed for just its own lifetime, so that later tests in the same
// process get their texts without it.
class English {
public:
    English() {
        // The result goes into a field because gtest's fatal assertions cannot be used in a
        // constructor; the test asserts it first.
        loaded = translator.load(kEnglishFile);
        QCoreApplication::installTranslator(&translator);
    }
    ~English() { QCoreApplication::removeTranslator(&translator); }
    English(const English&) = delete;
    English& operator=(const English&) = delete;

    QTranslator translator;
    bool loaded = false;
};

} // namespace

TEST(SetupMessagesDlg, InEnglishWithScreenshotsOfTheFourDialogs) {
    English english;
    ASSERT_TRUE(english.loaded);
    TempFolder folder;
    MessageDialogEnvironment environment;
    // The folder is captured by reference and so has to outlive the dialogs that use the
    // environment. Number 1 without A-law gives "00000001.spc" in that folder.
    environment.speechFileName = [&folder](std::uint32_t number, bool aLaw) {
        return FormatText("%s/%08X.%s", folder.Root().c_str(), number, aLaw ? "alw" : "spc");
    };
    CStdMessage message;
    message.m_text = "Fire in hall 2";
    MessageDialogSettings settings;
    settings.recorder = 1;
    CSetupMessagesDlg standard(CSetupMessagesDlg::kStandard, {message}, settings, environment,
                               nullptr);
    EXPECT_EQ(standard.windowTitle(), QStringLiteral("Manage standard messages"));
    // The ampersand marks the shortcut letter, and text() returns it with the words.
    EXPECT_EQ(standard.findChild<QPushButton*>(QStringLiteral("c1031"))->text(),
              QStringLiteral("Text to s&peech"));
    EXPECT_EQ(standard.findChild<QComboBox*>(QStringLiteral("c1044"))->currentText(),
              QStringLiteral("Sound card"));
    // The length counts hundredths of a second: 205 becomes 2.05.
    EXPECT_EQ(CSetupMessagesDlg::FormatLength(205), QStringLiteral("2.05 seconds"));
    EXPECT_EQ(CRecordDisplay::StateText(2), QStringLiteral("Recording"));
    standard.GetList().setCurrentRow(0);
    standard.show();
    EXPECT_FALSE(
        ScreenshotWriter::Write(standard, QStringLiteral("setup_messages_standard_en")).isEmpty());
    standard.hide();
    CSetupMessagesDlg system(CSetupMessagesDlg::kSystem, {}, settings, environment, nullptr);
    EXPECT_EQ(system.windowTitle(), QStringLiteral("Manage system messages"));
    // No messages were passed in, yet this kind lists its own entries; the exact match must occur
    // once, neither missing nor doubled.
    EXPECT_EQ(system.GetList()
                  .findItems(QStringLiteral("Remote control command failed"), Qt::MatchExactly)
                  .size(),
              1);
    system.show();
    EXPECT_FALSE(
        ScreenshotWriter::Write(system, QStringLiteral("setup_messages_system_en")).isEmpty());
    system.hide();
    CEditMessageTextDlg editor("Fire in hall 2", nullptr);
    EXPECT_EQ(editor.windowTitle(), QStringLiteral("Edit standard message"));
    EXPECT_EQ(editor.GetLengthText(), QStringLiteral("14 characters"));
    editor.show();
    EXPECT_FALSE(ScreenshotWriter::Write(editor, QStringLiteral("edit_message_text_en")).isEmpty());
    editor.hide();

    CRemoteQueryList queries;
    queries.Append({"10", "All quiet"});
    // This entry brings a placeholder and a line break into the list; the edit dialog below gets
    // the same two strings.
    queries.Append({"20&", "Level $PARAMETER\r\nplease check"});
    CSetupRemoteQueryDlg list(queries, nullptr);
    EXPECT_EQ(list.windowTitle(), QStringLiteral("Set up remote queries"));
    EXPECT_EQ(list.GetList().headerItem()->text(1), QStringLiteral("Announcement"));
    list.show();
    EXPECT_FALSE(ScreenshotWriter::Write(list, QStringLiteral("setup_remote_query_en")).isEmpty());
    list.hide();
    CEditRemoteQueryDlg query("20&", "Level $PARAMETER\r\nplease check", nullptr);
    EXPECT_EQ(query.windowTitle(), QStringLiteral("Set up remote query"));
    query.show();
    EXPECT_FALSE(ScreenshotWriter::Write(query, QStringLiteral("edit_remote_query_en")).isEmpty());
}
