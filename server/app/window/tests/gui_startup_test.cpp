// The built window program as an operator starts it: its own folder, line 1
// on the GSM modem simulator's pty, the frame on the test's X server, a
// client on the TCP command port; a message to a receiver reaches the
// simulator and the call log, SIGTERM ends it with the status file saved,
// and later starts meet it or a headless server.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/tests/support/fake_logind.h"
#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/temp_folder.h"
#include "server/app/tests/support/server_run.h"

namespace {

using server_run::WaitUntil;

// Runs the built program as a child process beside a modem simulator and watches it from outside:
// through its TCP port, its output, its exit status and the files it writes. Start sets up the
// modem and the settings before the server, which needs both. Ask and SecondStart then talk to the
// running server or start another program on the same folder. `received` carries bytes from one
// Ask to the next, so a line that arrives in pieces is not lost.
class GuiStartup : public ::testing::Test {
protected:
    // The ASSERT macros return from this function only, not from the test, so the tests wrap the
    // call in ASSERT_NO_FATAL_FAILURE to stop when the start fails.
    void Start(const std::string& program,
               const std::vector<std::pair<std::string, std::string>>& environment = {}) {
        ASSERT_TRUE(run.StartModem({})) << run.modem->Output();
        run.WriteSettings("", "[Receiver1]\nName=Alice\nType=44\nNumber=4917012345\n"
                              "[Modem]\nCommPort=1\nGSM=1\n");
        ASSERT_TRUE(run.StartServer(environment, program))
            << (run.server ? run.server->Output() : std::string());
    }

    // The next line that is no notification; with `answers` also the
    // server's "Moltrane ..." line ("[check()]" answers with it).
    std::optional<std::string> Ask(const std::string& command, bool answers = false) {
        const std::string line = command + "\r\n";
        if (::send(run.client.Get(), line.data(), line.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(line.size())) {
            return std::nullopt;
        }
        std::optional<std::string> reply;
        (void)WaitUntil(
            [&] {
                // Only complete lines are taken out; an unfinished rest stays in `received` until
                // more bytes come. Lines that start with "[" are dropped as notifications, and a
                // "Moltrane " line counts only when the caller asked for it.
                for (std::size_t end; (end = received.find("\r\n")) != std::string::npos;) {
                    std::string text = received.substr(0, end);
                    received.erase(0, end + 2);
                    if (text.rfind("[", 0) != 0 && (answers || text.rfind("Moltrane ", 0) != 0)) {
                        reply = std::move(text);
                        return true;
                    }
                }
                char chunk[4096];
                // Read without blocking, so that the condition returns and WaitUntil can look
                // after the children and its time limit.
                const ssize_t n = ::recv(run.client.Get(), chunk, sizeof chunk, MSG_DONTWAIT);
                if (n > 0) {
                    received.append(chunk, static_cast<std::size_t>(n));
                }
                return false;
            },
            run.Children());
        return reply;
    }

    // A second start of `program` on the same folder; its exit status and output.
    std::pair<std::optional<int>, std::string> SecondStart(const std::string& program) {
        // The same home folder as the running server is what makes the two starts meet.
        TerminalChild second(program, {},
                             {{"MOLTRANE_HOME", run.home},
                              {"TAMBREL_SYSTEM_INI", run.home + "/SYSTEM.INI"},
                              {"MOLTRANE_SYSTEM_LOG", run.home + "/no-log"}});
        std::optional<int> status;
        (void)WaitUntil(
            [&] {
                status = second.Wait(0);
                return status.has_value();
            },
            {&second, &*run.server});
        return {status, second.Output()};
    }

    // Declared before `run`, whose path lies inside it, so the folder is also removed after `run`
    // has gone.
    TempFolder folder;
    server_run::ServerRun run{folder.Path("run")};
    std::string received;
};

} // namespace

TEST_F(GuiStartup, TheWindowProgramSendsLogsAndEndsOnSigterm) {
    ASSERT_NO_FATAL_FAILURE(Start(MOLTRANE_GUI_PROGRAM));
    const std::optional<std::string> check = Ask("[check()]", true);
    ASSERT_TRUE(check.has_value()) << run.server->Output();
    EXPECT_EQ(check->rfind("Moltrane ", 0), 0u) << *check;
    // Sent directly and not through Ask, because the result is looked for in the simulator's
    // message log and the call log, not in a reply.
    const std::string send = "[send(E|Alice|Hello Alice|||||)]\r\n";
    ASSERT_EQ(::send(run.client.Get(), send.data(), send.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(send.size()));
    ASSERT_TRUE(
        WaitUntil([&] { return !server_run::ReadSmsLog(run.smsLog).empty(); }, run.Children()))
        << run.server->Output();
    EXPECT_EQ(server_run::ReadSmsLog(run.smsLog)[0].text, "Hello Alice");
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (server_run::LogRow& row : server_run::ReadCallLogRows(run.callLog)) {
                // The row counts only with result code 0, so an entry for Alice with another
                // result does not end the wait.
                if (row["TARGET"] == "Alice" && row["RESULTCODE"] == "0") {
                    return true;
                }
            }
            return false;
        },
        run.Children()))
        << run.server->Output();

    // A later window program raises this one's window and ends.
    const auto [status, output] = SecondStart(MOLTRANE_GUI_PROGRAM);
    EXPECT_NE(status, 0) << output;
    // The message stands in the first program's output, which shows that the second start reached
    // it before ending.
    EXPECT_TRUE(WaitUntil(
        [&] {
            return run.server->Output().find("a later start raised the window") !=
                   std::string::npos;
        },
        run.Children()))
        << run.server->Output();

    // Taken before the signal, as the mark for the time after the end. This form of
    // last_write_time throws when the file does not exist, so the status file must already be
    // there while the program runs.
    const auto saved = std::filesystem::last_write_time(run.home + "/log/Moltrane.sts");
    ASSERT_TRUE(run.server->Signal(SIGTERM));
    EXPECT_EQ(run.WaitForServerEnd(), 0) << run.server->Output();
    EXPECT_GE(std::filesystem::last_write_time(run.home + "/log/Moltrane.sts"), saved);
    run.StopModem();
}

TEST_F(GuiStartup, AgainstAHeadlessServerTheWindowProgramNamesItsPid) {
    ASSERT_NO_FATAL_FAILURE(Start(MOLTRANE_PROGRAM));
    const auto [status, output] = SecondStart(MOLTRANE_GUI_PROGRAM);
    EXPECT_NE(status, 0);
    // The second program's output must carry the process id of the server started here, for
    // example "(pid 4711)".
    EXPECT_NE(output.find("(pid " + std::to_string(run.server->GetPid()) + ")"), std::string::npos)
        << output;
    ASSERT_TRUE(run.server->Signal(SIGTERM));
    EXPECT_EQ(run.WaitForServerEnd(), 0) << run.server->Output();
    run.StopModem();
}

TEST_F(GuiStartup, TheMachinesShutDownEndsTheWindowProgramWithItsStatusSaved) {
    PrivateBus bus;
    ASSERT_TRUE(bus.Start("system")) << bus.LastError();
    FakeLogind logind;
    ASSERT_TRUE(logind.Start(bus.Address()));
    ASSERT_NO_FATAL_FAILURE(
        Start(MOLTRANE_GUI_PROGRAM, {{"DBUS_SYSTEM_BUS_ADDRESS", bus.Address()}}));
    // The shutdown signal may go out only once the program holds its delay inhibitor; before that
    // it may not be listening yet.
    ASSERT_TRUE(WaitUntil([&] { return logind.Held("delay") == 1; }, run.Children()))
        << run.server->Output();
    const std::vector<FakeLogind::Inhibitor> asked = logind.Inhibitors();
    EXPECT_EQ(asked[0].who, "Moltrane");
    EXPECT_EQ(asked[0].what, "shutdown");
    EXPECT_EQ(logind.Held("block"), 0) << "nothing holds the server: no block";
    ASSERT_TRUE(Ask("[check()]", true).has_value()) << run.server->Output();

    const auto saved = std::filesystem::last_write_time(run.home + "/log/Moltrane.sts");
    // With true, logind announces a coming shutdown and waits for the delay inhibitors. The
    // program must end by itself with status 0, without SIGTERM, and give its inhibitor back.
    logind.SendPrepareForShutdown(true);
    EXPECT_EQ(run.WaitForServerEnd(), 0) << run.server->Output();
    EXPECT_GE(std::filesystem::last_write_time(run.home + "/log/Moltrane.sts"), saved);
    EXPECT_EQ(logind.Held("delay"), 0) << "the end released the delay";
    run.StopModem();
}
