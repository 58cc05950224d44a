// The general operating sheets and the network and database dialogs: what
// the pages open with, what they take when left, the checks on OK, the
// masked passwords, and the connection editor's test against real drivers.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/tests/support/postgres_server.h"
#include "platform/tests/support/temp_folder.h"
#include "server/setup/network_dialogs.h"
#include "server/setup/settings_sheets.h"
#include "server/setup/tests/dialog_test_support.h"
#include "widgets/tests/support/screenshot_writer.h"

using setup_test::Find;
using setup_test::WhenModalShows;

namespace {

// Drives the settings sheets and dialogs through their real widgets and checks the values they
// hand back. Tests that run a dialog modally first fill its members, then register a callback with
// WhenModalShows, and call exec() last: exec() blocks until the callback accepts or rejects, so
// the order cannot be changed. Results are read from the pages or members after exec() returns.
// Widgets are found by ids such as "c1190", so these must stay in step with the dialogs. The
// connection editor and the screenshots work on dialogs that never enter exec().
std::vector<std::string> PriorityTexts() {
    return {"Alle",       "Standard",   "1 - höchste", "2 - sehr hoch",   "3 - hoch",
            "4 - erhöht", "5 - normal", "6 - gering",  "7 - sehr gering", "8 - niedrigste"};
}

// Stands in for the message box and the help window by collecting what the dialogs would have
// shown. The lambdas hold this object's address, so it has to be declared before the dialog that
// uses it and must not be moved while that dialog lives.
struct Messages {
    SetupDialogServices Services() {
        SetupDialogServices services;
        services.showMessage = [this](const QString& text) { texts.push_back(text.toStdString()); };
        services.showHelp = [this](const std::string& topic) { help.push_back(topic); };
        return services;
    }
    std::vector<std::string> texts;
    std::vector<std::string> help;
};

// Sets the three fields as the stored strings, not as the texts in the boxes: a priority is "3"
// here and "3 - hoch" on the page. Other fields, such as the filter, stay as they are.
void SetLimit(CPropPgLimit& page, bool active, const char* interval, const char* priority) {
    page.GetValues().active = active;
    page.GetValues().interval = interval;
    page.GetValues().priority = priority;
}

// Types into an editable combo box as a user does.
void TypeInto(QComboBox& box, const QString& text) {
    // Dropping the current entry first means the result comes from the typed text and not from an
    // entry chosen earlier. Single key clicks also raise the line edit's textEdited signal, which
    // setText() would not.
    box.setCurrentIndex(-1);
    box.lineEdit()->clear();
    QTest::keyClicks(box.lineEdit(), text);
}

} // namespace

TEST(MsgLimitSetupPropDlg, PagesOpenWithTheirEntriesAndTakeWhatIsTypedWhenLeft) {
    Messages messages;
    CMsgLimitSetupPropDlg sheet(PriorityTexts(), nullptr, messages.Services());
    SetLimit(sheet.GetGeneralPage(), true, "60", "-1");
    SetLimit(sheet.GetMessagePage(), false, "6", "3");
    sheet.GetMessagePage().GetValues().filter = "Halle (3";
    // Given values that no page visit may touch, so that the end of the test can tell an unopened
    // page from one that was loaded and taken back.
    SetLimit(sheet.GetTargetPage(), true, "300", "-2");
    WhenModalShows([&](QDialog&) {
        CPropPgLimit& general = sheet.GetGeneralPage();
        // The stored "60" has an entry of its own among the 17 and is shown with its explanation.
        EXPECT_EQ(general.GetIntervalBox().count(), 17);
        EXPECT_EQ(general.GetIntervalBox().currentText().toStdString(), "60 (1 Minute)");
        EXPECT_EQ(general.GetPriorityBox().currentIndex(), 0); // "Alle" stands for -1
        EXPECT_EQ(general.GetPriorityBox().count(), 10);
        TypeInto(general.GetIntervalBox(), QStringLiteral("45 Sekunden"));

        // Changing the tab leaves the general page, which stores the typed interval, and opens the
        // message page, which loads its boxes from its values.
        sheet.GetTabs().setCurrentIndex(1);
        CPropPgLimit& message = sheet.GetMessagePage();
        // 6 is no entry: "60 (1 Minute)" begins with it but is 60.
        EXPECT_EQ(message.GetIntervalBox().currentIndex(), -1);
        EXPECT_EQ(message.GetIntervalBox().currentText().toStdString(), "6");
        // The stored "3" is found by its number: after "Alle", "Standard", 1 and 2 it is the fifth
        // text of PriorityTexts().
        EXPECT_EQ(message.GetPriorityBox().currentText().toStdString(), "3 - hoch");
        // An unbalanced parenthesis: not valid, stored all the same.
        EXPECT_FALSE(message.GetFilterValidBox()->isChecked());
        EXPECT_FALSE(message.GetFilterValidBox()->isEnabled());
        // The box follows the edit at once: closing the parenthesis ticks it without leaving the
        // page. The test then ends on an unclosed bracket, so the stored filter is an invalid one.
        message.GetFilterEdit()->setText(QStringLiteral("Halle (3)"));
        EXPECT_TRUE(message.GetFilterValidBox()->isChecked());
        message.GetFilterEdit()->setText(QStringLiteral("Halle [3"));
        TypeInto(message.GetIntervalBox(), QStringLiteral("Minute"));
        // c1167 asks for help. It leaves the sheet open, so that OK can still be clicked next.
        Find<QPushButton>(sheet, "c1167")->click();
        Find<QPushButton>(sheet, "IDOK")->click();
    });
    ASSERT_EQ(sheet.exec(), QDialog::Accepted);
    // A text that matches no entry is stored as typed, unit included, while the untouched priority
    // box at index 0 goes back to "-1".
    EXPECT_EQ(sheet.GetGeneralPage().GetValues().interval, "45 Sekunden");
    EXPECT_EQ(sheet.GetGeneralPage().GetValues().priority, "-1");
    EXPECT_TRUE(sheet.GetGeneralPage().GetValues().active);
    EXPECT_EQ(sheet.GetMessagePage().GetValues().interval, "Minute");
    // The way back from the box cuts "3 - hoch" down to "3" again.
    EXPECT_EQ(sheet.GetMessagePage().GetValues().priority, "3");
    EXPECT_EQ(sheet.GetMessagePage().GetValues().filter, "Halle [3");
    EXPECT_FALSE(sheet.GetMessagePage().GetValues().filterValid);
    // Never opened: as given.
    EXPECT_FALSE(sheet.GetTargetPage().IsOpened());
    EXPECT_EQ(sheet.GetTargetPage().GetValues().interval, "300");
    EXPECT_EQ(sheet.GetTargetPage().GetValues().priority, "-2");
    EXPECT_EQ(messages.help, std::vector<std::string>{CMsgLimitSetupPropDlg::kHelpTopic});
    EXPECT_TRUE(sheet.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

// Runs the sheet once for each kind. 0 ticks c1137 and 1 ticks c1138; 5 ticks neither, and with no
// radio chosen the page stores -1, so the original 5 is lost even though nobody touched the
// radios.
TEST(MessagesPropDlg, AKindOfFiveShowsNeitherRadioAndIsTakenAsNoneChosen) {
    struct Case {
        std::int32_t kind;
        bool script;
        bool regExp;
        std::int32_t taken;
    };
    for (const Case& c :
         {Case{0, true, false, 0}, Case{1, false, true, 1}, Case{5, false, false, -1}}) {
        CMessagesPropDlg sheet(nullptr);
        // The last of the three values is the one c1139 shows. The empty expression is replaced
        // through c1136 below.
        sheet.GetHandlingPage().GetValues() = {c.kind, "", "DISCARD(*nl*)x"};
        WhenModalShows([&](QDialog&) {
            EXPECT_EQ(Find<QRadioButton>(sheet, "c1137")->isChecked(), c.script) << c.kind;
            EXPECT_EQ(Find<QRadioButton>(sheet, "c1138")->isChecked(), c.regExp) << c.kind;
            EXPECT_EQ(Find<QLineEdit>(sheet, "c1139")->text().toStdString(), "DISCARD(*nl*)x");
            Find<QLineEdit>(sheet, "c1136")->setText(QStringLiteral("MID($MESSAGE,1"));
            // Accepts while the first page is still the open one: a page need not be left by a tab
            // change for its edits to be taken.
            sheet.accept();
        });
        ASSERT_EQ(sheet.exec(), QDialog::Accepted);
        EXPECT_EQ(sheet.GetHandlingPage().GetValues().kind, c.taken);
        // As typed: the syntax is not checked.
        EXPECT_EQ(sheet.GetHandlingPage().GetValues().expression, "MID($MESSAGE,1");
        EXPECT_FALSE(sheet.GetValidityPage().m_bUseValidity);
    }
    // The validity page only once it was opened.
    CMessagesPropDlg sheet(nullptr);
    // Starts from true, so that the false read at the end can come only from the page having
    // stored its unticked box.
    sheet.GetValidityPage().m_bUseValidity = true;
    WhenModalShows([&](QDialog&) {
        // Opening the page loads the flag into c1113. Without this step accept() would leave the
        // member alone, as the runs above did.
        sheet.GetTabs().setCurrentIndex(1);
        EXPECT_TRUE(Find<QCheckBox>(sheet, "c1113")->isChecked());
        Find<QCheckBox>(sheet, "c1113")->setChecked(false);
        sheet.accept();
    });
    ASSERT_EQ(sheet.exec(), QDialog::Accepted);
    EXPECT_FALSE(sheet.GetValidityPage().m_bUseValidity);
}

// Runs the same dialog object twice: first with the password edit left alone, then with a new
// password typed. The dialog is told that a password is stored, but the test never hands it the
// password itself.
TEST(RemoteControlSetupDlg, ThePasswordNeverShowsAndUntouchedIsKept) {
    Messages messages;
    CRemoteControlSetupDlg dialog(nullptr, messages.Services());
    dialog.SetPasswordStored(true);
    // "Bert" is not among the target names. The box settles on "Bert.2", which begins with it.
    dialog.m_errorTarget = "Bert";
    dialog.m_impulseLength = 5;
    dialog.SetTargetNames({"Carl", "Bert.2", "Anna"});
    WhenModalShows([&](QDialog&) {
        auto* password = Find<QLineEdit>(dialog, "c1095");
        EXPECT_TRUE(password->text().isEmpty());
        // NoEcho hides even the length of what is typed, unlike the Password mode with its dots.
        EXPECT_EQ(password->echoMode(), QLineEdit::NoEcho);
        auto* target = Find<QComboBox>(dialog, "c1120");
        EXPECT_EQ(target->itemText(0).toStdString(), "Anna"); // sorted
        EXPECT_EQ(target->currentText().toStdString(), "Bert.2");
        // Not a whole non-negative number: the dialog stays.
        for (const char* text : {"-1", "2x", ""}) {
            Find<QLineEdit>(dialog, "c1011")->setText(QString::fromLatin1(text));
            dialog.accept();
            EXPECT_TRUE(dialog.isVisible()) << text;
        }
        Find<QLineEdit>(dialog, "c1011")->setText(QStringLiteral("12"));
        target->setEditText(QStringLiteral("Niemand"));
        dialog.accept();
    });
    ASSERT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(messages.texts.size(), 3U);
    // Nothing was typed into c1095, so an empty edit reads as "keep the password" and not as
    // "clear it".
    EXPECT_FALSE(dialog.IsPasswordChanged());
    EXPECT_EQ(dialog.m_impulseLength, 12U);
    EXPECT_EQ(dialog.m_errorTarget, "Niemand"); // a target that names none is accepted

    // The second run changes the password alone. It can be accepted because the impulse length of
    // 12 and the free target name from the first run pass the checks again.
    WhenModalShows([&](QDialog&) {
        QTest::keyClicks(Find<QLineEdit>(dialog, "c1095"), QStringLiteral("Neu-9"));
        dialog.accept();
    });
    ASSERT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_TRUE(dialog.IsPasswordChanged());
    EXPECT_EQ(dialog.GetNewPassword(), "Neu-9");
}

// Each accept() in the callback fails on one check until the last, and the dialog stays open
// meanwhile, so one exec() covers all the refusals.
TEST(SetupNetDlg, PortsAreWholeNumbersFrom1To65535AndTheFolderIsChecked) {
    Messages messages;
    CSetupNetDlg dialog(nullptr, messages.Services());
    dialog.m_forwardServer = "zentrale";
    std::vector<std::string> checked;
    // The check answers with an error text, or with an empty string when the folder is acceptable.
    // The dialog shows a non-empty answer as its message and stays open.
    dialog.checkConfigFolder = [&](const std::string& folder) {
        checked.push_back(folder);
        return folder == "/leer" ? std::string("keine Datei") : std::string();
    };
    WhenModalShows([&](QDialog&) {
        EXPECT_EQ(Find<QLineEdit>(dialog, "c1190")->text().toStdString(), "20000");
        EXPECT_EQ(Find<QLineEdit>(dialog, "c1187")->text().toStdString(), "zentrale");
        // Refused in turn: trailing letters, a number above 65535, zero just below the range, a
        // negative number and no number at all.
        for (const char* port : {"20k", "70000", "0", "-5", ""}) {
            Find<QLineEdit>(dialog, "c1190")->setText(QString::fromLatin1(port));
            dialog.accept();
            EXPECT_TRUE(dialog.isVisible()) << port;
        }
        // The command port is valid from here on, so the next refusal can come only from the
        // forward port in c1188.
        Find<QLineEdit>(dialog, "c1190")->setText(QStringLiteral("20001"));
        Find<QLineEdit>(dialog, "c1188")->setText(QStringLiteral("20k"));
        dialog.accept();
        EXPECT_TRUE(dialog.isVisible());
        // 65535 is the highest port allowed. With both ports in order, only the folder "/leer"
        // still stops the dialog.
        Find<QLineEdit>(dialog, "c1188")->setText(QStringLiteral("65535"));
        Find<QLineEdit>(dialog, "c1185")->setText(QStringLiteral("/leer"));
        dialog.accept();
        EXPECT_TRUE(dialog.isVisible());
        // Empty first folder: not checked; a second folder alone is taken.
        Find<QLineEdit>(dialog, "c1185")->clear();
        Find<QLineEdit>(dialog, "c1186")->setText(QStringLiteral("/zweite"));
        dialog.accept();
    });
    ASSERT_EQ(dialog.exec(), QDialog::Accepted);
    // Five refused command ports, one refused forward port and one refused folder make seven. The
    // port message comes first and the folder's own text last.
    EXPECT_EQ(messages.texts.size(), 7U);
    EXPECT_EQ(messages.texts.front(), CSetupNetDlg::kPortMessage);
    EXPECT_EQ(messages.texts.back(), "keine Datei");
    // The check ran once: neither the emptied first folder nor "/zweite" in the second was passed
    // to it.
    EXPECT_EQ(checked, std::vector<std::string>{"/leer"});
    EXPECT_EQ(dialog.m_commandPort, 20001);
    EXPECT_EQ(dialog.m_forwardPort, 65535);
    EXPECT_EQ(dialog.m_configFolder, "");
    EXPECT_EQ(dialog.m_secondFolder, "/zweite");
}

TEST(DbConnectionsDlg, MaskedPasswordsAndOnlyTheEditedEntryChanges) {
    // The mask is four stars whatever the length, so the six letters of "secret" do not show
    // through. The braces around the driver name are left as they are.
    EXPECT_EQ(MaskConnectionPasswords("Driver={PostgreSQL Unicode};UID=a;PWD=secret"),
              "Driver={PostgreSQL Unicode};UID=a;PWD=****");
    // In an ODBC string a braced value may contain semicolons, and "}}" in it stands for one
    // brace. The value thus runs on to the single "}" before ";Database". Stopping at the first
    // semicolon would leave "c}}ret}" readable. The key keeps its spelling and its blanks.
    EXPECT_EQ(MaskConnectionPasswords("DSN=x; password ={se;c}}ret};Database=d"),
              "DSN=x; password =****;Database=d");
    // With no password key the string comes back unchanged, also where a value holds an equals
    // sign of its own.
    EXPECT_EQ(MaskConnectionPasswords("Driver=SQLite3;Database=/a=b.db"),
              "Driver=SQLite3;Database=/a=b.db");

    std::vector<std::string> edited;
    // Takes the place of the connection editor. It gets the entry by reference and may rewrite it;
    // true means the change is taken, false that the editor was cancelled.
    CDbConnectionsDlg dialog(nullptr, {}, [&](std::string& connection) {
        edited.push_back(connection);
        if (connection.empty()) {
            return false; // cancelled there
        }
        connection = "Driver=SQLite3;Database=/b.db;PWD=neu";
        return true;
    });
    dialog.m_connections = {"Driver=SQLite3;Database=/a.db", "DSN=lager;UID=u;PWD=secret", "",
                            "DSN=vier"};
    WhenModalShows([&](QDialog&) {
        QListWidget& list = dialog.GetList();
        ASSERT_EQ(list.count(), 4);
        EXPECT_EQ(list.currentRow(), 0);
        // Labels count from one, so row 1 is "DB2".
        EXPECT_EQ(list.item(1)->text().toStdString(), "DB2\tDSN=lager;UID=u;PWD=****");
        list.setCurrentRow(1);
        EXPECT_EQ(dialog.GetShown().toPlainText().toStdString(), "DSN=lager;UID=u;PWD=****");
        // c1030 edits the current row. The row and its masked text are then refreshed and the
        // selection stays where it was.
        Find<QPushButton>(dialog, "c1030")->click();
        EXPECT_EQ(list.item(1)->text().toStdString(),
                  "DB2\tDriver=SQLite3;Database=/b.db;PWD=****");
        EXPECT_EQ(list.currentRow(), 1);
        list.setCurrentRow(2);
        Find<QPushButton>(dialog, "c1030")->click(); // cancelled: nothing changes
        Find<QPushButton>(dialog, "IDOK")->click();
    });
    ASSERT_EQ(dialog.exec(), QDialog::Accepted);
    // The editor was given the real password, not the stars. Passing on the masked text would
    // overwrite the password with "****" on OK.
    EXPECT_EQ(edited, (std::vector<std::string>{"DSN=lager;UID=u;PWD=secret", ""}));
    EXPECT_EQ(dialog.m_connections,
              (std::vector<std::string>{"Driver=SQLite3;Database=/a.db",
                                        "Driver=SQLite3;Database=/b.db;PWD=neu", "", "DSN=vier"}));

    // No connections: an empty list and edit; "Einrichten..." does nothing.
    CDbConnectionsDlg empty(nullptr, {}, [&](std::string&) {
        ADD_FAILURE() << "no entry to edit";
        return false;
    });
    WhenModalShows([&](QDialog&) {
        EXPECT_EQ(empty.GetList().count(), 0);
        EXPECT_TRUE(empty.GetShown().toPlainText().isEmpty());
        Find<QPushButton>(empty, "c1030")->click();
        empty.reject();
    });
    EXPECT_EQ(empty.exec(), QDialog::Rejected);
    EXPECT_EQ(empty.GetSelection(), -1);
}

// Calls RunTest() directly on editors that are never shown. The SQLite part needs just the ODBC
// driver; the PostgreSQL part starts a server of its own.
TEST(DbConnectionsDlg, TheEditorTestsAgainstSqliteAndPostgresqlThroughOdbc) {
    TempFolder folder;
    const std::string database = folder.Path("scripts.db");
    CConnectionStringDlg sqlite("Driver=SQLite3;Database=" + database + ";PWD=secret", nullptr);
    EXPECT_EQ(Find<QLineEdit>(sqlite, "password")->echoMode(), QLineEdit::Password);
    std::string message;
    EXPECT_TRUE(sqlite.RunTest(message)) << message;
    EXPECT_EQ(sqlite.GetConnectionString().find("Database=" + database) != std::string::npos, true);
    // The string handed back still carries the password in clear, since it is the one to be
    // stored. Only the edit hides it.
    EXPECT_NE(sqlite.GetConnectionString().find("PWD=secret"), std::string::npos);

    // SQLite can create a missing database file but not a missing folder, so opening this one must
    // fail.
    CConnectionStringDlg missing("Driver=SQLite3;Database=/no/such/folder/x.db", nullptr);
    EXPECT_FALSE(missing.RunTest(message));
    EXPECT_TRUE(missing.GetTestText().startsWith(QStringLiteral("Test fehlgeschlagen")));

    PostgresServer server;
    // Without the PostgreSQL binaries the test counts as skipped from here, after the SQLite
    // checks have already run.
    if (!server.BinariesFound()) {
        GTEST_SKIP() << server.MissingReason();
    }
    ASSERT_TRUE(server.Start()) << server.LastError();
    // The extra password gives the message something to leak, and the check below makes sure it
    // does not appear there.
    CConnectionStringDlg postgres(server.OdbcConnectionString() + ";PWD=geheim", nullptr);
    EXPECT_TRUE(postgres.RunTest(message)) << message;
    EXPECT_EQ(message.find("geheim"), std::string::npos);
    // Names a database the server does not have. The message must name it too, so that the user
    // sees what was wrong.
    CConnectionStringDlg wrong(server.OdbcConnectionString("keine_db"), nullptr);
    EXPECT_FALSE(wrong.RunTest(message));
    EXPECT_NE(message.find("keine_db"), std::string::npos) << message;
}

TEST(SettingsDialogsScreenshots, EveryPageAndDialog) {
    CMsgLimitSetupPropDlg limits(PriorityTexts(), nullptr);
    SetLimit(limits.GetGeneralPage(), true, "60", "-1");
    SetLimit(limits.GetMessagePage(), true, "300", "3");
    limits.GetMessagePage().GetValues().filter = "^Halle [0-9]+";
    SetLimit(limits.GetTargetPage(), false, "6", "-2");
    CMessagesPropDlg handling(nullptr);
    handling.GetHandlingPage().GetValues() = {1, "^(.*) Alarm$", "Test"};
    handling.GetValidityPage().m_bUseValidity = true;
    // Writes one picture per tab, numbered from zero, such as msg_limit_sheet_0. show() returns at
    // once where exec() would block.
    const auto pages = [](CSetupSheet& sheet, const char* name) {
        sheet.adjustSize();
        sheet.show();
        for (int i = 0; i < sheet.GetTabs().count(); ++i) {
            sheet.GetTabs().setCurrentIndex(i);
            EXPECT_FALSE(ScreenshotWriter::Write(
                             sheet, QStringLiteral("%1_%2").arg(QLatin1String(name)).arg(i))
                             .isEmpty());
        }
        sheet.hide();
    };
    // The first page is activated by hand: setting the tab to 0 while it is already current
    // signals no change, so the loop would not load its values.
    limits.GetGeneralPage().OnSetActive();
    pages(limits, "msg_limit_sheet");
    handling.GetHandlingPage().OnSetActive();
    pages(handling, "messages_sheet");

    CRemoteControlSetupDlg remote(nullptr);
    remote.SetTargetNames({"Anna", "Bert.2"});
    remote.m_errorTarget = "Anna";
    remote.m_impulseLength = 5;
    remote.SetPasswordStored(true);
    // Called by hand because these dialogs are shown without exec(). It has to follow the
    // assignments, since it carries the members into the controls.
    remote.OnInitDialog();
    CSetupNetDlg network(nullptr);
    network.m_configFolder = "/srv/moltrane";
    network.m_forwardServer = "zentrale.example";
    network.OnInitDialog();
    CDbConnectionsDlg databases(nullptr, {}, [](std::string&) { return false; });
    databases.m_connections = {"Driver=SQLite3;Database=/var/lib/moltrane/lager.db",
                               "Driver={PostgreSQL Unicode};Server=db;UID=moltrane;PWD=secret", "",
                               ""};
    databases.OnInitDialog();
    CConnectionStringDlg editor("Driver={PostgreSQL Unicode};Server=db;Database=lager;UID=moltrane;"
                                "PWD=secret",
                                nullptr);
    // The pointers refer to the local dialogs above, which outlive the loop.
    for (const auto& [dialog, name] :
         std::vector<std::pair<QDialog*, const char*>>{{&remote, "remote_control_dialog"},
                                                       {&network, "network_dialog"},
                                                       {&databases, "db_connections_dialog"},
                                                       {&editor, "connection_string_dialog"}}) {
        dialog->adjustSize();
        dialog->show();
        EXPECT_FALSE(ScreenshotWriter::Write(*dialog, QString::fromLatin1(name)).isEmpty());
        dialog->hide();
    }
}
