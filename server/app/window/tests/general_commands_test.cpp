// The general settings, acknowledge and shift commands of the window
// program: Cancel leaves the settings file as it was, byte for byte; a
// refused right opens nothing; in the running window program each OK is
// announced to a TCP client once its batch is on disk, the station name
// reaches the value store, and without a speech converter on the bus the
// sheet has no "Text-to-Speech" page.
#include <QAction>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/password.h"
#include "base/profile.h"
#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/temp_folder.h"
#include "script/value_storage.h"
#include "server/app/general_settings.h"
#include "server/app/moltrane_app.h"
#include "server/app/rights.h"
#include "server/app/tests/support/server_run.h"
#include "server/app/window/general_commands.h"
#include "server/app/window/main_frame.h"
#include "server/app/window/setup_commands.h"
#include "server/app/window/tests/dialog_driver.h"
#include "server/app/window/window_application.h"
#include "server/engine/page_engine.h"
#include "server/engine/tests/support/tcp_test_client.h"

using window_test::DialogDriver;

namespace {

// Opens the settings sheets through their commands while a DialogDriver presses the buttons, then
// compares the settings file with what was there or what was entered. The steps are queued before
// the commands, in the same order, because a dialog that finds no step is rejected and counted as
// unexpected. Two tests use a bare CMoltraneApp on a temporary file. The last one runs the whole
// window program, with a TCP client on a second thread that listens for the announcements and
// finally ends the run.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A dialog without a tab widget gives an empty list.
std::vector<std::string> TabCaptions(QDialog& dialog) {
    std::vector<std::string> captions;
    if (auto* tabs = dialog.findChild<QTabWidget*>()) {
        for (int i = 0; i < tabs->count(); ++i) {
            captions.push_back(tabs->tabText(i).toStdString());
        }
    }
    return captions;
}

} // namespace

TEST(SignSetupPropDlg, CancelLeavesTheSettingsFileByteForByte) {
    TempFolder folder;
    const std::string file = folder.Path("moltrane.cfg");
    // The text mixes a comment line, an equals sign with and without blanks and a "(*nl*)" mark,
    // so a sheet that wrote its values back in one uniform style would change the bytes.
    const std::string before = "; kept as it is\n[Settings]\nSendRetryPeriod = 90\n"
                               "SignNotifyScript=a;(*nl*)b;\n\n[Results]\nInitiated=0\n";
    std::ofstream(file, std::ios::binary) << before;
    CMoltraneApp app;
    app.GetSettings().SetFileName(file);
    CWindowSetupCommands commands(app, {}, {});
    DialogDriver driver;
    std::vector<std::vector<std::string>> shown;
    std::vector<std::string> active;
    // One step for each of the four commands. Every step notes the captions and the open tab
    // before it cancels, so `shown` and `active` have the order of the commands.
    for (int i = 0; i < 4; ++i) {
        driver.Then([&](QDialog& dialog) {
            shown.push_back(TabCaptions(dialog));
            auto* tabs = dialog.findChild<QTabWidget*>();
            active.push_back(tabs->tabText(tabs->currentIndex()).toStdString());
            dialog.findChild<QPushButton*>(QStringLiteral("IDCANCEL"))->click();
        });
    }
    for (int command :
         {CWindowGeneralCommands::kSetupGeneralCommand, CWindowGeneralCommands::kBarringPane,
          CWindowGeneralCommands::kSetupSignCommand, CWindowGeneralCommands::kSetupShiftCommand}) {
        EXPECT_TRUE(commands.OnCommand(command)) << command;
    }
    EXPECT_EQ(driver.shown, 4);
    EXPECT_EQ(driver.unexpected, 0);
    // Checked before the file is read: a save still under way could change the file after the
    // comparison.
    EXPECT_EQ(commands.GetFrame().GetSavesInFlight(), 0);
    EXPECT_EQ(ReadFile(file), before);
    ASSERT_EQ(shown.size(), 4U);
    // The barring pane's double click opens the sheet on "Rufsperre".
    EXPECT_EQ(active, (std::vector<std::string>{"Name", "Rufsperre", "Rückruf", "Steuerung"}));
    EXPECT_EQ(shown[2], (std::vector<std::string>{"Rückruf", "Weiterleiten", "Erweitert"}));
    EXPECT_EQ(shown[3],
              (std::vector<std::string>{"Steuerung", "Ausdrucksauswertung", "digitale Eingänge"}));
}

TEST(ShiftSetupPropDlg, ARefusedRightOpensNoSheet) {
    TempFolder folder;
    const std::string file = folder.Path("moltrane.cfg");
    std::ofstream(file) << "[Settings]\n";
    CMoltraneApp app;
    app.GetSettings().SetFileName(file);
    auto rights = std::make_unique<CMoltraneRights>();
    ASSERT_TRUE(rights->SetPassword("pw"));
    // One bit for each protected right: 14, 19 and 20 cover the three commands below, so with the
    // password set each of them has to prompt.
    rights->SetProtectionMask((1U << 14) | (1U << 19) | (1U << 20));
    app.GetUserRights().ReplaceRights(std::move(rights));
    CWindowSetupCommands commands(app, {}, {});
    DialogDriver driver;
    // Each command prompts once; a cancelled prompt ends it.
    for (int i = 0; i < 3; ++i) {
        // A sheet that opened in spite of the cancelled prompt would use up the next step, and a
        // later dialog would then find none. Three shown and none unexpected therefore rules it
        // out.
        driver.Then([](QDialog& prompt) {
            prompt.findChild<QPushButton*>(QStringLiteral("IDCANCEL"))->click();
        });
    }
    for (int command :
         {CWindowGeneralCommands::kSetupGeneralCommand, CWindowGeneralCommands::kSetupSignCommand,
          CWindowGeneralCommands::kSetupShiftCommand}) {
        EXPECT_TRUE(commands.OnCommand(command));
    }
    EXPECT_EQ(driver.shown, 3); // the three prompts, no sheet
    EXPECT_EQ(driver.unexpected, 0);
}

TEST(SetupPropDlg, OverTcpEachSheetIsAnnouncedOnceWritten) {
    if (!PrivateBus::DaemonFound()) {
        GTEST_SKIP() << "dbus-daemon is not installed";
    }
    PrivateBus bus;
    ASSERT_TRUE(bus.Start()) << bus.LastError();
    TempFolder folder;
    server_run::ServerRun run{folder.Path("run")};
    ASSERT_TRUE(run.StartModem({})) << run.modem->Output();
    // Shift mode 2 with input 3 is set beforehand, so that the end of the test can tell whether a
    // plain OK on the shift sheet keeps both.
    run.WriteSettings("\nName=Leitstand\nShiftControlMode=2\nShiftControlInput1=3",
                      "[Receiver1]\nName=Alice\nType=44\nNumber=4917012345\n"
                      "[Modem]\nCommPort=1\nGSM=1\n");
    ::setenv("MOLTRANE_HOME", run.home.c_str(), 1);
    ::setenv("TAMBREL_SYSTEM_INI", (run.home + "/SYSTEM.INI").c_str(), 1);
    ::setenv("MOLTRANE_SYSTEM_LOG", (run.home + "/no-system-log").c_str(), 1);
    // No speech converter serves on this bus.
    ::setenv("MOLTRANE_BUS", bus.Address().c_str(), 1);
    // A service manager such as systemd sets these for its services. They are removed so that the
    // program does not take over those of the environment the test runs in.
    for (const char* name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID", "INVOCATION_ID"}) {
        ::unsetenv(name);
    }

    CWindowApplication window;
    window.SetMessageSink([](const QString&, QMessageBox::Icon) {});
    const char* argv[] = {"moltrane-gui", nullptr};
    ASSERT_TRUE(window.Start(1, argv));
    ASSERT_NE(window.GetSetupCommands(), nullptr);

    DialogDriver driver;
    std::vector<std::string> generalTabs;
    // The first step belongs to the general sheet: it empties the name and enters the number 42.
    // The next two confirm the acknowledge and shift sheets unchanged.
    driver.Then([&](QDialog& dialog) {
        generalTabs = TabCaptions(dialog);
        auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("c1012"));
        name->clear();
        dialog.findChild<QLineEdit*>(QStringLiteral("c1013"))->setText(QStringLiteral("42"));
        dialog.findChild<QPushButton*>(QStringLiteral("IDOK"))->click();
    });
    driver.Then(
        [](QDialog& dialog) { dialog.findChild<QPushButton*>(QStringLiteral("IDOK"))->click(); });
    driver.Then(
        [](QDialog& dialog) { dialog.findChild<QPushButton*>(QStringLiteral("IDOK"))->click(); });

    // Shared by two threads, hence atomic. `seen` is a plain set: the client thread alone fills
    // it, and this thread reads it after the join.
    std::atomic<bool> connected{false};
    std::set<std::string> seen;
    // The client needs its own thread, because window.Run() keeps this one busy and the client's
    // reads wait for a line.
    std::thread client([&] {
        engine_test::TcpTestClient tcp;
        if (!tcp.Connect(run.Port())) {
            connected = true;
            return;
        }
        (void)tcp.Send("[check()]\r\n");
        // Waiting for the answer to "[check()]" makes sure that the server already serves this
        // client before a sheet is confirmed; an announcement made earlier could pass it by.
        for (std::optional<std::string> line; (line = tcp.ReadLine(20000));) {
            if (line->rfind("Moltrane ", 0) == 0) {
                break;
            }
        }
        connected = true;
        // The set counts different lines, so a repeated announcement does not end the loop early.
        // It ends at three, or when no further line comes, and the exit command after it lets
        // window.Run() return.
        for (std::optional<std::string> line; seen.size() < 3 && (line = tcp.ReadLine(20000));) {
            if (line->rfind("[ConfigChanged(", 0) == 0) {
                seen.insert(*line);
            }
        }
        (void)tcp.Send("[exit()]\r\n");
        (void)tcp.WaitClosed(20000);
    });
    std::string stationName;
    // The timer fires inside window.Run(), so the menu actions start on the window's own thread
    // and only once the client is ready.
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!connected) {
            return;
        }
        // Stopped before the first action: a modal sheet runs its own event loop, in which the
        // timer would fire again and start the commands a second time.
        poll.stop();
        // From the menu, as a user starts them.
        for (int command : {CWindowGeneralCommands::kSetupGeneralCommand,
                            CWindowGeneralCommands::kSetupSignCommand,
                            CWindowGeneralCommands::kSetupShiftCommand}) {
            QAction* action = window.GetFrame().GetAction(command);
            ASSERT_NE(action, nullptr) << command;
            action->trigger();
        }
        (void)window.GetApp().GetEngine()->GetValueStorage().GetValue("$STATIONNAME", stationName);
    });
    poll.start();
    window.Run();
    EXPECT_EQ(window.Finish(), 0);
    // Joined before `seen` is compared, since the thread writes to it until it ends.
    client.join();
    ::unsetenv("MOLTRANE_BUS");
    EXPECT_EQ(driver.shown, 3);
    EXPECT_EQ(driver.unexpected, 0);
    EXPECT_EQ(seen, (std::set<std::string>{"[ConfigChanged(D)]", "[ConfigChanged(S)]",
                                           "[ConfigChanged(H)]"}));
    EXPECT_EQ(generalTabs,
              (std::vector<std::string>{"Name", "Logbuch", "Zeiten für Rufe", "Zeiten für Folgen",
                                        "Prioritäten", "Rufsperre", "Grenzwertüberwachung"}));
    // The name was cleared in the sheet, so the value store falls back to the host's name instead
    // of the earlier "Leitstand".
    EXPECT_EQ(stationName, StationHostName());
    CProfile settings(run.home + "/moltrane.cfg");
    // Getting the default back shows that the key is gone from the file, not merely left empty.
    EXPECT_EQ(settings.GetString("Settings", "Name", "<none>"), "<none>");
    EXPECT_EQ(settings.GetString("Settings", "Number", ""), "42");
    // The shift sheet's OK in mode 2 keeps the inputs.
    EXPECT_EQ(settings.GetInt("Settings", "ShiftControlMode", 0), 2);
    EXPECT_EQ(settings.GetInt("Settings", "ShiftControlInput1", 0), 3);
    run.StopModem();
}
