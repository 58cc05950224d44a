// The setup text command in the window program itself: over TCP the command
// only posts the area's operation, whose dialog then runs on the GUI loop
// after the turn while the turns and the commands go on; quitting with it
// open ends cleanly.
#include <QDialog>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/tests/support/temp_folder.h"
#include "server/app/tests/support/server_run.h"
#include "base/password.h"
#include "base/profile.h"
#include "server/app/moltrane_app.h"
#include "server/app/rights.h"
#include "server/app/window/setup_commands.h"
#include "server/app/window/tests/dialog_driver.h"
#include "server/app/window/window_application.h"
#include "server/engine/page_engine.h"
#include "server/engine/tests/support/tcp_test_client.h"

namespace {

using engine_test::TcpTestClient;

// The next line that is neither a notification nor the greeting.
std::optional<std::string> Reply(TcpTestClient& client) {
    // The time limit applies to each line read and not to the whole wait, and a line that does not
    // come ends the loop with no value. Answers that begin with "Moltrane " are skipped as well,
    // so the reply to a check cannot be fetched this way.
    for (;;) {
        std::optional<std::string> line = client.ReadLine(20000);
        if (!line || (line->rfind("[", 0) != 0 && line->rfind("Moltrane ", 0) != 0)) {
            return line;
        }
    }
}

} // namespace

TEST(SetupDispatch, OverTcpTheDialogRunsAfterTheTurnAndQuittingEndsCleanly) {
    TempFolder folder;
    server_run::ServerRun run{folder.Path("run")};
    ASSERT_TRUE(run.StartModem({})) << run.modem->Output();
    run.WriteSettings("", "[Receiver1]\nName=Alice\nType=44\nNumber=4917012345\n"
                          "[Modem]\nCommPort=1\nGSM=1\n");
    ::setenv("MOLTRANE_HOME", run.home.c_str(), 1);
    ::setenv("TAMBREL_SYSTEM_INI", (run.home + "/SYSTEM.INI").c_str(), 1);
    ::setenv("MOLTRANE_SYSTEM_LOG", (run.home + "/no-system-log").c_str(), 1);
    // These are the variables systemd sets for a service. Inherited from whatever runs the tests,
    // they would describe that process and not the window program.
    for (const char* name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID", "INVOCATION_ID"}) {
        ::unsetenv(name);
    }

    CWindowApplication window;
    // Replaces the message display by one that does nothing, since this test checks no messages.
    window.SetMessageSink([](const QString&, QMessageBox::Icon) {});
    const char* argv[] = {"moltrane-gui", nullptr};
    ASSERT_TRUE(window.Start(1, argv));
    // Fatal when it fails, because the pointer is used right below.
    ASSERT_NE(window.GetSetupCommands(), nullptr);
    // These flags are shared by the GUI thread and the client thread, hence atomic.
    std::atomic<int> dialogs{0};
    std::atomic<bool> open{false};
    std::atomic<bool> onGuiThread{true};
    const std::thread::id gui = std::this_thread::get_id();
    // Nothing in this operation closes its dialog, so it stays open until the program quits. The
    // client can therefore test the server for as long as it needs with the dialog up.
    window.GetSetupCommands()->GetFrame().Register(0, 'R', [&](const std::string&) {
        onGuiThread = onGuiThread && std::this_thread::get_id() == gui;
        ++dialogs;
        QDialog dialog;
        // Set from within the dialog's own loop, so the client goes on only when exec() is really
        // turning and not just about to start.
        QTimer::singleShot(0, &dialog, [&] { open = true; });
        (void)dialog.exec();
        // Reached once exec() has returned; the check after the run uses it to see that quitting
        // unwound the dialog.
        open = false;
    });

    // Plain strings are enough: the client thread writes them and this thread reads them after
    // join().
    std::string setupReply;
    std::string secondReply;
    std::string lowerReply;
    std::string checkReply;
    std::atomic<bool> deliveredWhileOpen{false};
    // The client needs a thread of its own because Run() keeps this one busy with the GUI loop.
    std::thread client([&] {
        TcpTestClient tcp;
        if (!tcp.Connect(run.Port())) {
            return;
        }
        (void)tcp.Send("[setup(R)]\r\n");
        // A missing line becomes "none", which then shows in the failure text instead of an empty
        // reply.
        setupReply = Reply(tcp).value_or("none");
        while (!open) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        (void)tcp.Send("[setup(GO)]\r\n");
        secondReply = Reply(tcp).value_or("none");
        (void)tcp.Send("[setup(r)]\r\n");
        lowerReply = Reply(tcp).value_or("none");
        // The turns go on: other commands are answered meanwhile.
        (void)tcp.Send("[check()]\r\n");
        // Reply would skip the very line wanted here, so this loop passes over everything else
        // until one begins with "Moltrane ".
        for (;;) {
            std::optional<std::string> line = tcp.ReadLine(20000);
            if (!line || line->rfind("Moltrane ", 0) == 0) {
                checkReply = line.value_or("none");
                break;
            }
        }
        // A message sent meanwhile is delivered on line 1.
        (void)tcp.Send("[send(E|Alice|Hello Alice|||||)]\r\n");
        // Looks at most 2000 times with pauses of 10 ms, about 20 seconds, and stops as soon as
        // the log has an entry.
        for (int wait = 0; wait < 2000 && server_run::ReadSmsLog(run.smsLog).empty(); ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Taken before the exit command is sent, because quitting closes the dialog and clears the
        // flag.
        deliveredWhileOpen = open && !server_run::ReadSmsLog(run.smsLog).empty();
        (void)tcp.Send("[exit()]\r\n");
        (void)tcp.WaitClosed(20000);
    });
    window.Run();
    const int status = window.Finish();
    // Joined after Finish(), since the client ends by waiting for the server to close the
    // connection.
    client.join();
    EXPECT_EQ(setupReply, "1");
    EXPECT_EQ(secondReply, "0");
    EXPECT_EQ(lowerReply, "0");
    EXPECT_EQ(checkReply.rfind("Moltrane ", 0), 0U) << checkReply;
    // One accepted code, one dialog: the two codes answered with "0" opened nothing.
    EXPECT_EQ(dialogs.load(), 1);
    EXPECT_TRUE(onGuiThread.load());
    EXPECT_FALSE(open.load());
    EXPECT_TRUE(deliveredWhileOpen.load());
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(std::filesystem::exists(run.home + "/log/Moltrane.sts"));
    run.StopModem();
}

TEST(SetupPassword, ANewPasswordGuardsTheCommandPortOnceWritten) {
    TempFolder folder;
    server_run::ServerRun run{folder.Path("run")};
    ASSERT_TRUE(run.StartModem({})) << run.modem->Output();
    CPassword old;
    ASSERT_TRUE(old.SetPassword("Alt-7"));
    // The settings hold the scrambled form, as the program itself would store it. The leading line
    // break puts the key on a line of its own.
    run.WriteSettings("\nPassword=" + old.Encode(),
                      "[Receiver1]\nName=Alice\nType=44\nNumber=4917012345\n"
                      "[Modem]\nCommPort=1\nGSM=1\n");
    ::setenv("MOLTRANE_HOME", run.home.c_str(), 1);
    ::setenv("TAMBREL_SYSTEM_INI", (run.home + "/SYSTEM.INI").c_str(), 1);
    ::setenv("MOLTRANE_SYSTEM_LOG", (run.home + "/no-system-log").c_str(), 1);

    CWindowApplication window;
    window.SetMessageSink([](const QString&, QMessageBox::Icon) {});
    const char* argv[] = {"moltrane-gui", nullptr};
    ASSERT_TRUE(window.Start(1, argv));
    CUserRights& rights = window.GetApp().GetUserRights();
    // Without a password in force the command would not ask for the old one, and the first queued
    // answer below would meet the wrong dialog.
    ASSERT_TRUE(rights.HasPassword());

    window_test::DialogDriver driver;
    // Two dialogs in a row: the prompt for the old password, then the one that sets the new.
    driver.Then(window_test::Type("Alt-7"));
    driver.Then(window_test::SetPassword("Neu-8", "Neu-8", true));
    // Posted so that the command starts once Run() turns the loop.
    QTimer::singleShot(0, [&] {
        (void)window.GetSetupCommands()->OnCommand(CWindowSetupCommands::kSetupPasswordCommand);
    });
    std::vector<std::string> lines;
    std::thread client([&] {
        TcpTestClient tcp;
        if (!tcp.Connect(run.Port())) {
            return;
        }
        // The new password counts once the batch is on disk.
        for (int wait = 0; wait < 2000; ++wait) {
            // The client checks a copy of its own, so the GUI thread can replace the rights
            // meanwhile. The copy can be null and is tested before use.
            const std::unique_ptr<CMoltraneRights> now = rights.CopyRights();
            if (now && now->CheckPassword("Neu-8")) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // An accepted check would answer "Moltrane ..." (no greeting comes
        // while a password is set).
        (void)tcp.Send("Alt-7@[check()]\r\n[check()]\r\nNeu-8@[setup(r)]\r\n");
        // The three commands go out together and the last one has an unknown area, so its "0"
        // marks the end of the answers. The lines before it would show whether either check got
        // through.
        for (std::optional<std::string> line; (line = tcp.ReadLine(20000));) {
            if (line->rfind("[", 0) == 0) {
                continue;
            }
            lines.push_back(*line);
            if (*line == "0") {
                break;
            }
        }
        (void)tcp.Send("Neu-8@[exit()]\r\n");
        (void)tcp.WaitClosed(20000);
    });
    window.Run();
    EXPECT_EQ(window.Finish(), 0);
    client.join();
    EXPECT_EQ(driver.unexpected, 0);
    // The old password and none are refused (no answer text); the new one runs.
    ASSERT_FALSE(lines.empty());
    // A "0" is an answer to the setup code itself, so the new password was accepted although the
    // area was not.
    EXPECT_EQ(lines.back(), "0");
    for (const std::string& line : lines) {
        EXPECT_EQ(line.rfind("Moltrane ", 0), std::string::npos) << line;
    }
    CPassword stored;
    ASSERT_TRUE(
        stored.Decode(CProfile(run.home + "/moltrane.cfg").GetString("Settings", "Password", "")));
    EXPECT_TRUE(stored.CheckPassword("Neu-8"));
    // Neither password in plain text in any file the server wrote (logs,
    // status file, call log, settings).
    for (const auto& entry : std::filesystem::recursive_directory_iterator(run.home)) {
        // Directories and other special entries have no contents to search.
        if (!entry.is_regular_file()) {
            continue;
        }
        std::ifstream file(entry.path(), std::ios::binary);
        // The extra parentheses around the first iterator keep this from being read as the
        // declaration of a function.
        const std::string text((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
        EXPECT_EQ(text.find("Neu-8"), std::string::npos) << entry.path();
        EXPECT_EQ(text.find("Alt-7"), std::string::npos) << entry.path();
    }
    run.StopModem();
}

TEST(SetShift, FromTheMenuAndThePaneOnlyWhileSetByHand) {
    TempFolder folder;
    server_run::ServerRun run{folder.Path("run")};
    ASSERT_TRUE(run.StartModem({})) << run.modem->Output();
    run.WriteSettings("", "[Modem]\nCommPort=1\nGSM=1\n");
    ::setenv("MOLTRANE_HOME", run.home.c_str(), 1);
    ::setenv("TAMBREL_SYSTEM_INI", (run.home + "/SYSTEM.INI").c_str(), 1);
    ::setenv("MOLTRANE_SYSTEM_LOG", (run.home + "/no-system-log").c_str(), 1);

    CWindowApplication window;
    std::vector<QString> messages;
    window.SetMessageSink(
        [&](const QString& text, QMessageBox::Icon) { messages.push_back(text); });
    const char* argv[] = {"moltrane-gui", nullptr};
    ASSERT_TRUE(window.Start(1, argv));
    // Both references point into the window object and are valid while it lives.
    CWindowSetupCommands& commands = *window.GetSetupCommands();
    CPageEngine& engine = *window.GetApp().GetEngine();

    window_test::DialogDriver driver;
    bool refusedStayedOpen = false;
    // Tries a text that is no number and then a valid one in the same dialog. Everything is
    // selected before typing, so the new text replaces the old instead of being added to it.
    driver.Then([&](QDialog& dialog) {
        auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("e1007"));
        edit->selectAll();
        QTest::keyClicks(edit, QStringLiteral("abc"));
        dialog.findChild<QPushButton*>(QStringLiteral("IDOK"))->click();
        // click() runs the button's handler before it returns, so the state read here is already
        // the outcome of the refused "abc".
        refusedStayedOpen = dialog.isVisible();
        edit->selectAll();
        QTest::keyClicks(edit, QStringLiteral("7"));
        dialog.findChild<QPushButton*>(QStringLiteral("IDOK"))->click();
    });
    driver.Then([](QDialog& dialog) {
        auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("e1007"));
        EXPECT_EQ(edit->text(), QStringLiteral("7")); // preset with the current shift
        edit->selectAll();
        QTest::keyClicks(edit, QStringLiteral("3"));
        dialog.findChild<QPushButton*>(QStringLiteral("IDOK"))->click();
    });
    // -1 is neither of the shifts typed, 7 and 3, so a step that never ran cannot pass for a
    // result.
    std::int32_t afterMenu = -1;
    std::int32_t afterPane = -1;
    bool enabledByHand = false;
    // Starts as the opposite of what is expected, so the check fails if the code below is not
    // reached.
    bool enabledByScript = true;
    // Runs inside the loop that Run() turns. Each command returns after its dialog has closed,
    // which is why the shift can be read directly behind it.
    QTimer::singleShot(0, [&] {
        enabledByHand = commands.IsSetShiftEnabled();
        (void)commands.OnCommand(CWindowSetupCommands::kSetShiftCommand);
        afterMenu = engine.GetCurrentShift();
        (void)commands.OnCommand(CWindowSetupCommands::kShiftPane);
        afterPane = engine.GetCurrentShift();
        // Shift set by script or inputs: the command does nothing.
        window.GetApp().GetSetup().m_shiftControlMode = 1;
        enabledByScript = commands.IsSetShiftEnabled();
        (void)commands.OnCommand(CWindowSetupCommands::kShiftPane);
        // Ends Run(); without it the loop would go on after the last step.
        window.GetApp().SetEndingMode(1);
    });
    window.Run();
    EXPECT_EQ(window.Finish(), 0);
    EXPECT_TRUE(refusedStayedOpen);
    // The one message belongs to "abc"; the command given while the shift is not set by hand shows
    // none.
    EXPECT_EQ(messages.size(), 1U);
    EXPECT_EQ(afterMenu, 7);
    EXPECT_EQ(afterPane, 3);
    EXPECT_TRUE(enabledByHand);
    EXPECT_FALSE(enabledByScript);
    // Three commands but two dialogs: the last one was disabled and opened nothing.
    EXPECT_EQ(driver.shown, 2);
    EXPECT_EQ(driver.unexpected, 0);
    run.StopModem();
}

TEST(GuiRaise, ALaterStartRestoresAMinimisedWindow) {
    TempFolder folder;
    server_run::ServerRun run{folder.Path("run")};
    ASSERT_TRUE(run.StartModem({})) << run.modem->Output();
    run.WriteSettings("", "[Modem]\nCommPort=1\nGSM=1\n");
    ::setenv("MOLTRANE_HOME", run.home.c_str(), 1);
    ::setenv("TAMBREL_SYSTEM_INI", (run.home + "/SYSTEM.INI").c_str(), 1);
    ::setenv("MOLTRANE_SYSTEM_LOG", (run.home + "/no-system-log").c_str(), 1);
    for (const char* name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID", "INVOCATION_ID"}) {
        ::unsetenv(name);
    }

    CWindowApplication window;
    window.SetMessageSink([](const QString&, QMessageBox::Icon) {});
    const char* argv[] = {"moltrane-gui", "-min", nullptr};
    ASSERT_TRUE(window.Start(2, argv));
    // The window has to start minimised, or the restored state found later would prove nothing.
    EXPECT_TRUE(window.GetFrame().windowState() & Qt::WindowMinimized);

    std::atomic<bool> secondEnded{false};
    std::string secondOutput;
    // Waits for the second program on a thread of its own, because the first one can react to it
    // only while its GUI loop turns.
    std::thread second([&] {
        TerminalChild later(MOLTRANE_GUI_PROGRAM, {},
                            {{"MOLTRANE_HOME", run.home},
                             {"TAMBREL_SYSTEM_INI", run.home + "/SYSTEM.INI"},
                             {"MOLTRANE_SYSTEM_LOG", run.home + "/no-log"}});
        // The body is empty because Wait(10) does the pausing; the loop ends at the program's exit
        // or after 2000 rounds.
        for (int wait = 0; wait < 2000 && !later.Wait(10).has_value(); ++wait) {
        }
        secondOutput = later.Output();
        // Set after the output has been stored.
        secondEnded = true;
    });
    bool restored = false;
    int ticksAfterEnd = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        restored = !(window.GetFrame().windowState() & Qt::WindowMinimized) &&
                   window.GetFrame().isVisible();
        // The count begins when the second program has ended and allows 1000 more ticks of 10 ms,
        // about 10 seconds. The run ends either way, so a window that stays minimised fails the
        // check instead of hanging the test.
        if (restored || (secondEnded && ++ticksAfterEnd > 1000)) {
            window.GetApp().SetEndingMode(1);
        }
    });
    poll.start(10);
    window.Run();
    // The timer's function refers to local variables, so it is stopped before the results are
    // read.
    poll.stop();
    second.join();
    EXPECT_EQ(window.Finish(), 0);
    EXPECT_TRUE(restored) << secondOutput;
    run.StopModem();
}
