// The general operating settings commands in the window program itself:
// the keys each OK leaves in the settings file (read back by Python's
// configparser), the notification a TCP client sees, the secrets kept
// scrambled, and the network command moving the configuration for real.
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/profile.h"
#include "platform/tests/support/temp_folder.h"
#include "server/app/moltrane_app.h"
#include "server/app/tests/support/server_run.h"
#include "server/app/window/settings_commands.h"
#include "server/app/window/setup_commands.h"
#include "server/app/window/tests/dialog_driver.h"
#include "server/app/window/window_application.h"
#include "server/config/setup.h"
#include "server/engine/page_engine.h"
#include "server/engine/tests/support/tcp_test_client.h"
#include "server/setup/settings_sheets.h"
#include "script/value_storage.h"

namespace {

using engine_test::TcpTestClient;

// Python's configparser on the file: the printed expression.
std::string Python(const std::string& file, const std::string& expression) {
    // The raw parser leaves percent signs alone, strict=False accepts repeated sections and keys,
    // and optionxform=str keeps the case of the keys. The expression stands inside a double-quoted
    // shell word, so it has to use single quotes. Several values separated by commas are printed
    // with a space between them: '1' and '45' give "1 45".
    const std::string command = "python3 -c \"import configparser,sys; c=configparser."
                                "RawConfigParser(strict=False); c.optionxform=str; "
                                "c.read(sys.argv[1]); print(" +
                                expression + ")\" '" + file + "'";
    std::string output;
    // The pipe carries standard output alone. If Python fails, for example on a missing key, its
    // message goes to standard error and the result is an empty string, which the caller's
    // comparison then rejects.
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[1024];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            output += buffer;
        }
        (void)::pclose(pipe);
    }
    while (!output.empty() && output.back() == '\n') {
        output.pop_back();
    }
    return output;
}

// One window program over a modem in a folder of the test's.
struct WindowBench {
    explicit WindowBench(const std::string& settings, const std::string& sections)
        : run(folder.Path("run")) {
        // Kept as a flag because GoogleTest's ASSERT macros cannot be used in a constructor; Start
        // reports the failure instead.
        started = run.StartModem({});
        run.WriteSettings(settings, sections + "[Modem]\nCommPort=1\nGSM=1\n");
        ::setenv("MOLTRANE_HOME", run.home.c_str(), 1);
        ::setenv("TAMBREL_SYSTEM_INI", (run.home + "/SYSTEM.INI").c_str(), 1);
        ::setenv("MOLTRANE_SYSTEM_LOG", (run.home + "/no-system-log").c_str(), 1);
        for (const char* name :
             {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID", "INVOCATION_ID"}) {
            ::unsetenv(name);
        }
        // Collects the texts instead of showing them, so a test can count the messages a refused
        // input caused.
        window.SetMessageSink([this](const QString& text, QMessageBox::Icon) {
            messages.push_back(text.toStdString());
        });
    }
    // Stops the modem in the destructor, so it also happens when a failed ASSERT leaves the test
    // early.
    ~WindowBench() { run.StopModem(); }

    bool Start() {
        const char* argv[] = {"moltrane-gui", nullptr};
        return started && window.Start(1, argv) && window.GetSetupCommands() != nullptr;
    }
    // Valid after Start has returned true, which includes the check that the setup commands exist.
    CWindowSettingsCommands& Commands() { return window.GetSetupCommands()->GetSettingsCommands(); }
    // Ends the program once `done` holds (polled on the GUI loop).
    void EndWhen(std::function<bool()> done) {
        auto* poll = new QTimer(&anchor);
        QObject::connect(poll, &QTimer::timeout, poll, [this, poll, done] {
            // A poll every 10 ms and at most 3000 of them give a limit of about 30 seconds. After
            // that the program ends although `done` does not hold, and the test fails on its
            // expectations instead of hanging. The callback is copied, but what it captures by
            // reference must outlive Run.
            if (done() || ++polls > 3000) {
                poll->stop();
                window.GetApp().SetEndingMode(1);
            }
        });
        poll->start(10);
    }
    // Saves can still be running when a dialog has closed; a test that reads the file waits for
    // this first.
    bool SavesDone() { return window.GetSetupCommands()->GetFrame().GetSavesInFlight() == 0; }
    std::string File() const { return run.home + "/moltrane.cfg"; }

    // The order of the members matters: `run` is built from a path in `folder`, so the folder has
    // to exist before it and is removed after it.
    TempFolder folder;
    server_run::ServerRun run;
    bool started = false;
    CWindowApplication window;
    std::vector<std::string> messages;
    // Parent of the timers. Declared after the window, it is destroyed before it, and no poll can
    // reach a window that is gone.
    QObject anchor;
    int polls = 0;
};

// Searches the children at every depth, so a control on a page is found from its dialog too. Null
// if the name exists on no control of the given type.
template <typename Control> Control* Find(QWidget& dialog, const char* name) {
    return dialog.findChild<Control*>(QString::fromLatin1(name));
}

} // namespace

TEST(MsgLimitSetupPropDlg, TheCommandWritesTheTenKeysAndATcpClientSeesTheChange) {
    WindowBench bench("\nMsgLimitTargetTime=600\nMsgLimitTargetActive=1", "");
    ASSERT_TRUE(bench.Start());
    window_test::DialogDriver driver;
    driver.Then([](QDialog& dialog) {
        auto& sheet = dynamic_cast<CMsgLimitSetupPropDlg&>(dialog);
        CPropPgLimit& general = sheet.GetGeneralPage();
        EXPECT_EQ(general.GetIntervalBox().currentText().toStdString(), "60 (1 Minute)");
        // Free text in the interval box: the leading number counts, so this is stored as 45.
        general.GetIntervalBox().setEditText(QStringLiteral("45 Sekunden"));
        Find<QCheckBox>(general, "c1096")->setChecked(true);
        sheet.GetTabs().setCurrentIndex(1);
        CPropPgLimit& message = sheet.GetMessagePage();
        message.GetIntervalBox().setEditText(QStringLiteral("eine Minute"));
        // Two entries without a number come before "1", so index 4 is priority 3, and 3 is what
        // the file holds.
        message.GetPriorityBox().setCurrentIndex(4); // "3 - hoch"
        // The open parenthesis is left unclosed; the text must reach the file as typed.
        message.GetFilterEdit()->setText(QStringLiteral("Halle (3"));
        // "Empfänger" never opened: its values stay.
        sheet.accept();
    });
    std::atomic<bool> connected{false};
    std::atomic<bool> seen{false};
    std::thread client([&] {
        TcpTestClient tcp;
        if (!tcp.Connect(bench.run.Port())) {
            // Set on failure too, since the timer below waits for this flag before it gives the
            // command.
            connected = true;
            return;
        }
        (void)tcp.ReadLine(20000); // the greeting
        // Set after the greeting has been read: the server then knows this client, and the
        // notification cannot be sent before it is listening.
        connected = true;
        // Tests `seen` before reading, so no further line is awaited after the match; a missing
        // line also ends the loop.
        for (std::optional<std::string> line; !seen && (line = tcp.ReadLine(20000));) {
            seen = *line == "[ConfigChanged(%)]";
        }
        (void)tcp.Send("[exit()]\r\n");
        (void)tcp.WaitClosed(20000);
    });
    auto* start = new QTimer(&bench.anchor);
    QObject::connect(start, &QTimer::timeout, start, [&, start] {
        if (connected) {
            // Stopped before the command, so that a tick during the open dialog cannot give the
            // command again.
            start->stop();
            (void)bench.window.GetSetupCommands()->OnCommand(
                CWindowSettingsCommands::kMsgLimitsCommand);
        }
    });
    start->start(10);
    // Both are needed: the client has heard the change, and no save is still writing the file that
    // is read below.
    bench.EndWhen([&] { return seen.load() && bench.SavesDone(); });
    bench.window.Run();
    EXPECT_EQ(bench.window.Finish(), 0);
    client.join();
    EXPECT_TRUE(seen.load());
    EXPECT_EQ(driver.shown, 1);
    const std::string file = bench.File();
    EXPECT_EQ(
        Python(file,
               "c['Settings']['MsgLimitGeneralActive'], c['Settings']['MsgLimitGeneralTime']"),
        "1 45");
    // "eine Minute" has no leading number: 0.
    EXPECT_EQ(Python(file, "c['Settings']['MsgLimitMessageTime'], "
                           "c['Settings']['MsgLimitMessagePriority'], "
                           "c['Settings']['MsgLimitMessageFilter']"),
              "0 3 Halle (3");
    EXPECT_EQ(
        Python(file, "c['Settings']['MsgLimitTargetTime'], c['Settings']['MsgLimitTargetActive']"),
        "600 1");
    // Defaults leave no key.
    EXPECT_EQ(Python(file, "c.has_option('Settings','MsgLimitGeneralPriority'), "
                           "c.has_option('Settings','MsgLimitMessageActive'), "
                           "c.has_option('Settings','MsgLimitTargetPriority')"),
              "False False False");
}

TEST(MessagesPropDlg, AKindOfFiveSurvivesAnOkWithoutARadioChosen) {
    WindowBench bench("\nGenMsgHdlType=5\nGenMsgHdlExpr=X(*nl*)Y\nUseValidityPeriod=1", "");
    ASSERT_TRUE(bench.Start());
    window_test::DialogDriver driver;
    driver.Then([](QDialog& dialog) {
        EXPECT_EQ(Find<QLineEdit>(dialog, "c1136")->text().toStdString(), "X(*nl*)Y");
        // The one field that is changed; the kind 5, the expression and the validity period have
        // to come through the OK untouched.
        Find<QLineEdit>(dialog, "c1139")->setText(QStringLiteral("Test$"));
        dialog.accept();
    });
    QTimer::singleShot(0, [&] {
        (void)bench.window.GetSetupCommands()->OnCommand(
            CWindowSettingsCommands::kMsgHandlingCommand);
        // Polling begins after the command. No save is in flight before it, so an earlier poll
        // would end the program at once.
        bench.EndWhen([&] { return bench.SavesDone(); });
    });
    bench.window.Run();
    EXPECT_EQ(bench.window.Finish(), 0);
    EXPECT_EQ(driver.shown, 1);
    EXPECT_EQ(Python(bench.File(),
                     "c['Settings']['GenMsgHdlType'], c['Settings']['GenMsgHdlExpr'], "
                     "c['Settings']['GenMsgDiscardExpr'], "
                     "c['Settings']['UseValidityPeriod']"),
              "5 X(*nl*)Y Test$ 1");
    // The file holds the marker "(*nl*)", which keeps the value on one line, while the setup in
    // memory holds the real line break: "X(*nl*)Y" becomes "X\r\nY".
    EXPECT_EQ(bench.window.GetApp().GetSetup().m_genMsgHdlExpr, "X\r\nY");
}

TEST(RemoteControlSetupDlg, KeysReadBackWithThePasswordScrambledAndNeverInTheField) {
    WindowBench bench("\nRemoteControlPassword=Fern-1",
                      "[Receiver1]\nName=Anna\nType=44\nNumber=1\n");
    ASSERT_TRUE(bench.Start());
    // The settings hold a password and no other remote control key, and that is enough to count as
    // enabled.
    EXPECT_TRUE(bench.Commands().IsRemoteControlEnabled());
    window_test::DialogDriver driver;
    driver.Then([](QDialog& dialog) {
        // The stored password is not shown. The field is still empty at the OK, which means
        // "unchanged": the check at the end reveals the old "Fern-1".
        EXPECT_TRUE(Find<QLineEdit>(dialog, "c1095")->text().isEmpty());
        EXPECT_EQ(Find<QComboBox>(dialog, "c1120")->itemText(0).toStdString(), "Anna");
        // No key is set for this value, so the field shows the default 5.
        EXPECT_EQ(Find<QLineEdit>(dialog, "c1011")->text().toStdString(), "5");
        Find<QLineEdit>(dialog, "c1011")->setText(QStringLiteral("7"));
        Find<QComboBox>(dialog, "c1120")->setCurrentIndex(0);
        dialog.accept();
    });
    QTimer::singleShot(0, [&] {
        (void)bench.window.GetSetupCommands()->OnCommand(
            CWindowSettingsCommands::kRemoteControlCommand);
        bench.EndWhen([&] { return bench.SavesDone(); });
    });
    bench.window.Run();
    EXPECT_EQ(bench.window.Finish(), 0);
    EXPECT_EQ(driver.shown, 1);
    const std::string stored = Python(bench.File(), "c['Settings']['RemoteControlPassword']");
    EXPECT_NE(stored, "Fern-1");
    EXPECT_FALSE(stored.empty());
    CProfile profile(bench.File());
    // Different from the plain text is not enough; the stored form has to turn back into the same
    // password.
    EXPECT_EQ(RevealProtectedSetting(CSection(profile, "Settings"), stored), "Fern-1");
    EXPECT_EQ(Python(bench.File(), "c['Settings']['RemoteControlDigImpulse'], "
                                   "c['Settings']['RemoteControlTarget']"),
              "7 Anna");
}

TEST(DbConnectionsDlg, EditingConnectionTwoOfFourStoresItScrambledAndNoScriptValue) {
    WindowBench bench("", "[ExtData]\nDbConnCount=4\nDbConnection2=DSN=lager;UID=u;PWD=secret\n"
                          "DbConnection4=DSN=vier\n");
    ASSERT_TRUE(bench.Start());
    CDataValueStorage& values = bench.window.GetApp().GetEngine()->GetValueStorage();
    // The plain value of an older file reads as it stands.
    std::string db2;
    ASSERT_TRUE(values.GetValue("DB2", db2));
    EXPECT_EQ(db2, "DSN=lager;UID=u;PWD=secret");
    // A script may overwrite DB1 in the running program. The dialog must still list the configured
    // value, which is empty, and must not save the script's one.
    values.SetVariable("DB1", "Driver=SQLite3;Database=/script.db");

    window_test::DialogDriver driver;
    QDialog* list = nullptr;
    std::string shownEntry;
    driver.Then([&](QDialog& dialog) {
        list = &dialog;
        auto* entries = Find<QListWidget>(dialog, "c1151");
        EXPECT_EQ(entries->item(0)->text().toStdString(), "DB1\t"); // not the script's value
        entries->setCurrentRow(1);
        shownEntry = entries->item(1)->text().toStdString();
        // The click opens the editor, so it is put off until this step has returned and the driver
        // is free for the next dialog.
        QTimer::singleShot(0, [&dialog] { Find<QPushButton>(dialog, "c1030")->click(); });
    });
    driver.Then([&](QDialog& editor) {
        // The editor of the database client: the password masked, kept whole.
        auto* password = Find<QLineEdit>(editor, "password");
        EXPECT_EQ(password->echoMode(), QLineEdit::Password);
        EXPECT_EQ(password->text().toStdString(), "secret");
        Find<QLineEdit>(editor, "user")->setText(QStringLiteral("lagerist"));
        editor.accept();
        // Put off as well: the editor has to close before the list beneath it can take its OK.
        QTimer::singleShot(0, [&] { Find<QPushButton>(*list, "IDOK")->click(); });
    });
    QTimer::singleShot(0, [&] {
        (void)bench.window.GetSetupCommands()->OnCommand(
            CWindowSettingsCommands::kDbConnectionsCommand);
        // The count of dialogs is part of the condition because no save is in flight either while
        // the editor has yet to open.
        bench.EndWhen([&] { return driver.shown >= 2 && bench.SavesDone(); });
    });
    bench.window.Run();
    EXPECT_EQ(driver.shown, 2);
    EXPECT_EQ(driver.unexpected, 0);
    // The list masks the password alone; the other parts of the connection string stay readable.
    EXPECT_EQ(shownEntry, "DB2\tDSN=lager;UID=u;PWD=****");
    // Read back by the server's own loader, whole.
    ASSERT_TRUE(values.GetValue("DB2", db2));
    EXPECT_EQ(db2, "DSN=lager;UID=lagerist;PWD=secret");
    // Starts with a text that is not empty, so the check shows that the reload really put DB1 back
    // to its empty configured value.
    std::string db1 = "unset";
    ASSERT_TRUE(values.GetValue("DB1", db1));
    EXPECT_EQ(db1, "");
    EXPECT_EQ(bench.window.Finish(), 0);

    const std::string file = bench.File();
    const std::string stored = Python(file, "c['ExtData']['DbConnection2']");
    EXPECT_EQ(stored.find("secret"), std::string::npos) << stored;
    // An empty connection gets no key, and the untouched fourth one keeps its plain form: the OK
    // rewrites what was edited.
    EXPECT_EQ(
        Python(file, "c.has_option('ExtData','DbConnection1'), c['ExtData']['DbConnection4']"),
        "False DSN=vier");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the file type bits. The file holds connection passwords, so the owner alone
    // may read and write it.
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    CProfile profile(file);
    CDataValueStorage loaded;
    LoadDbConnections(profile, loaded);
    ASSERT_TRUE(loaded.GetValue("$DB2", db2));
    EXPECT_EQ(db2, "DSN=lager;UID=lagerist;PWD=secret");
}

TEST(SetupNetDlg, ASecondFolderBringsItsReceiverAfterTheCommand) {
    WindowBench bench("\nRemoteMoltrane=alt", "[Receiver1]\nName=Alice\nType=44\nNumber=1\n");
    TempFolder second;
    {
        std::ofstream file(second.Path("moltrane.cfg"));
        // Uses the port of the first file, so the client can still connect to run.Port() after the
        // reload.
        file << "[Settings]\nSocketPort=" << bench.run.Port()
             << "\n[Receiver1]\nName=Bodo\nType=44\nNumber=2\n[Modem]\nCommPort=1\nGSM=1\n";
    }
    ASSERT_TRUE(bench.Start());
    CWindowSettingsCommands& commands = bench.Commands();
    TempFolder empty;
    // The check returns the text of the objection; an empty text means that the folder is
    // accepted.
    EXPECT_FALSE(commands.CheckConfigFolder(empty.Root()).empty()); // no settings file there
    EXPECT_FALSE(commands.CheckConfigFolder("relativ").empty());
    EXPECT_TRUE(commands.CheckConfigFolder(second.Root()).empty());

    window_test::DialogDriver driver;
    driver.Then([&](QDialog& dialog) {
        EXPECT_TRUE(Find<QLineEdit>(dialog, "c1185")->text().isEmpty()); // the data folder
        EXPECT_EQ(Find<QLineEdit>(dialog, "c1187")->text().toStdString(), "alt");
        Find<QLineEdit>(dialog, "c1185")->setText(QString::fromStdString(empty.Root()));
        // The folder has no settings file, so the OK is refused and leaves one message, which the
        // count at the end expects.
        dialog.accept();
        EXPECT_TRUE(dialog.isVisible()); // refused: nothing changes
        Find<QLineEdit>(dialog, "c1185")->clear();
        Find<QLineEdit>(dialog, "c1186")->setText(QString::fromStdString(second.Root()));
        Find<QLineEdit>(dialog, "c1187")->setText(QStringLiteral("zentrale"));
        Find<QLineEdit>(dialog, "c1188")->setText(QStringLiteral("20002"));
        dialog.accept();
    });
    // The second file is newer than the one in use: the reload takes it.
    const struct timespec later[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 30, 0}};
    // Leaves the access time alone and sets the modification time 30 seconds ahead, so the file
    // stays the newer one even after the OK has rewritten the own file.
    ASSERT_EQ(::utimensat(AT_FDCWD, second.Path("moltrane.cfg").c_str(), later, 0), 0);
    // Taken before the command, so that a reload from the start of the program is not mistaken for
    // the one under test.
    const int reloads =
        bench.window.GetApp().GetIdleHandler().GetConfigurationWatch().GetReloadCount();
    std::atomic<bool> reloaded{false};
    std::atomic<bool> answered{false};
    std::string ownAfterSave;
    std::string targets; // the client's until it is joined
    std::thread client;
    QTimer::singleShot(0, [&] {
        (void)bench.window.GetSetupCommands()->OnCommand(CWindowSettingsCommands::kNetworkCommand);
    });
    bench.EndWhen([&] {
        const auto& watch = bench.window.GetApp().GetIdleHandler().GetConfigurationWatch();
        // The own file once written, before the reload takes the second file.
        if (ownAfterSave.empty() && driver.shown == 1 && bench.SavesDone() &&
            !bench.window.GetApp().GetSecondSettingsFilePath().empty()) {
            ownAfterSave = Python(bench.File(), "c.has_option('Settings','CfgPath'), "
                                                "c['Settings']['CfgPath2'], "
                                                "c['Settings']['RemoteMoltrane'], "
                                                "c['Settings']['RemotePagePort']");
        }
        // The flag makes this happen once. The client starts when a new reload has been counted
        // and none is pending, and it runs on its own thread because this callback sits on the GUI
        // loop.
        if (!reloaded && watch.GetReloadCount() > reloads && !watch.IsReloadPending()) {
            reloaded = true;
            client = std::thread([&] {
                TcpTestClient tcp;
                if (tcp.Connect(bench.run.Port())) {
                    (void)tcp.Send("[GetValue(Setup.Targets)]\r\n");
                    for (std::optional<std::string> line; (line = tcp.ReadLine(20000));) {
                        if (line->find("Alice") != std::string::npos ||
                            line->find("Bodo") != std::string::npos) {
                            targets = *line;
                            break;
                        }
                    }
                }
                // Set on a failed connection or a missing answer too, so the poll can end and the
                // empty `targets` fails the test.
                answered = true;
            });
        }
        return answered.load();
    });
    bench.window.Run();
    // Without a reload the thread was never started, and joining it would throw.
    if (client.joinable()) {
        client.join();
    }
    EXPECT_EQ(bench.window.Finish(), 0);
    EXPECT_EQ(driver.shown, 1);
    EXPECT_EQ(bench.messages.size(), 1U);
    EXPECT_TRUE(reloaded.load());
    EXPECT_NE(targets.find("Bodo"), std::string::npos) << targets;
    EXPECT_EQ(targets.find("Alice"), std::string::npos) << targets;
    EXPECT_EQ(ownAfterSave, "False " + second.Root() + " zentrale 20002");
    EXPECT_EQ(bench.window.GetApp().GetSecondSettingsFilePath(), second.Path("moltrane.cfg"));
}

TEST(MessagesPropDlg, StoredValuesAndWhatTheirDefaultsRemove) {
    struct Case {
        MsgHandlingValues values;
        std::int32_t storedKind;
        std::vector<bool> written; // type, expression, discard, validity
    };
    const std::vector<Case> cases = {
        // Unchanged defaults: only removals.
        {{0, "", "", false}, 0, {false, false, false, false}},
        // Kind 1 with an empty expression is stored as it is.
        {{1, "", "", false}, 1, {true, false, false, false}},
        // Neither radio chosen: the stored kind stays (here 3).
        {{-1, "A(*nl*)B", "", true}, 3, {true, true, false, true}},
    };
    for (const Case& c : cases) {
        CSetup setup;
        // Differs from the kinds in the first two cases, so the result tells a stored kind from
        // one left alone.
        setup.m_genMsgHdlType = 3;
        const SettingChanges changes = StoreMsgHandling(c.values, setup);
        // Four changes come back in each case, in the order of `written`. One without a value
        // removes its key, which is how a default leaves the file.
        ASSERT_EQ(changes.size(), 4U);
        EXPECT_EQ(setup.m_genMsgHdlType, c.storedKind);
        for (std::size_t i = 0; i < changes.size(); ++i) {
            EXPECT_EQ(changes[i].value.has_value(), c.written[i]) << changes[i].key;
        }
    }
    CSetup setup;
    (void)StoreMsgHandling({-1, "A(*nl*)B", "", true}, setup);
    EXPECT_EQ(setup.m_genMsgHdlExpr, "A\r\nB");
}

TEST(DbConnectionsDlg, ACountOfZeroListsNothingAndWritesNothing) {
    TempFolder folder;
    const std::string file = folder.Path("moltrane.cfg");
    {
        std::ofstream out(file);
        out << "[ExtData]\nDbConnCount=0\nDbConnection1=DSN=alt\n";
    }
    CProfile profile(file);
    // The count rules, not the keys: with DbConnCount=0 the existing DbConnection1 is not listed.
    // An empty list then yields no change, so that key is not removed either.
    EXPECT_TRUE(ReadDbConnections(profile).empty());
    EXPECT_TRUE(MakeDbConnectionChanges(profile, {}).empty());
}
