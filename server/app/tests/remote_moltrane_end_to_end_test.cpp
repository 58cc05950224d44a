// Forwarding between two built servers on loopback, each in its own folder
// on its own port: a call for a receiver of type 70 on the first becomes a
// job for the named target on the second, and the first reports 0 although
// the second greets first. Quotes, brackets and a text that would close the
// command and start "[exit()]" arrive as text, and the second server goes on.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>

#include <filesystem>
#include <map>
#include <string>

#include "base/remote_send_command.h"
#include "platform/tests/support/temp_folder.h"
#include "server/app/tests/support/server_run.h"

namespace {

using server_run::WaitUntil;

class RemoteMoltraneEndToEnd : public ::testing::Test {
protected:
    bool Start(server_run::ServerRun& run, const std::string& runtime,
               const std::string& sections) {
        std::filesystem::create_directories(runtime);
        run.WriteSettings("", sections);
        return run.StartServer({{"MOLTRANE_RUNTIME_DIR", runtime}});
    }

    // The call log's last ended row of `target`.
    static std::map<std::string, std::string> EndedCall(server_run::ServerRun& run,
                                                        const std::string& target) {
        std::map<std::string, std::string> found;
        (void)WaitUntil(
            [&] {
                for (server_run::LogRow& row : server_run::ReadCallLogRows(run.callLog)) {
                    if (row["TARGET"] == target && row["STATE"] != "16") {
                        found = row;
                    }
                }
                return !found.empty();
            },
            run.Children());
        return found;
    }

    static void Send(server_run::ServerRun& run, const std::string& command) {
        const std::string line = command + "\r\n";
        ASSERT_EQ(::send(run.client.Get(), line.data(), line.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(line.size()));
    }

    TempFolder folder;
    server_run::ServerRun second{folder.Path("second")};
    server_run::ServerRun first{folder.Path("first")};
};

TEST_F(RemoteMoltraneEndToEnd, ACallForwardedBySend2BecomesAJobOnTheOtherServer) {
    const std::string messages = folder.Path("messages.txt");
    ASSERT_TRUE(Start(second, folder.Path("second-run"),
                      "[Receiver1]\nName=File\nType=53\nNumber=" + messages + "\n"))
        << (second.server ? second.server->Output() : std::string());
    ASSERT_TRUE(Start(first, folder.Path("first-run"),
                      "[Receiver1]\nName=Remote\nType=70\nNumber=127.0.0.1:" +
                          std::to_string(second.Port()) + "/File\n"))
        << (first.server ? first.server->Output() : std::string());

    Send(first, "[send(E|Remote|Boiler 3: pressure high|||||)]");
    ASSERT_TRUE(WaitUntil(
        [&] { return ReadFile(messages).find("Boiler 3: pressure high") != std::string::npos; },
        {&*first.server, &*second.server}))
        << first.server->Output() << second.server->Output();
    EXPECT_EQ(EndedCall(first, "Remote")["RESULTCODE"], "0") << ReadFile(first.callLog);
    EXPECT_EQ(EndedCall(second, "File")["RESULTCODE"], "0") << ReadFile(second.callLog);

    // Given to the first server escaped, as send2 takes it.
    const std::string hostile = "say \"hi\" [x] \")][exit()] done";
    Send(first, BuildRemoteSendCommand("Remote", hostile, "", 0, "Plant", "", ""));
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(messages).find(hostile) != std::string::npos; },
                          {&*first.server, &*second.server}))
        << ReadFile(messages) << first.server->Output() << second.server->Output();
    EXPECT_FALSE(second.server->Wait(0).has_value()) << "the second server still runs";
    Send(second, "[send(E|File|after the text|||||)]");
    EXPECT_TRUE(
        WaitUntil([&] { return ReadFile(messages).find("after the text") != std::string::npos; },
                  {&*second.server}))
        << second.server->Output();

    for (server_run::ServerRun* run : {&first, &second}) {
        ASSERT_TRUE(run->server->Signal(SIGTERM));
        EXPECT_EQ(run->WaitForServerEnd(), 0) << run->server->Output();
    }
}

} // namespace
