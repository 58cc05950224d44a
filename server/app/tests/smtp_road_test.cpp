// The road of an alarm to an e-mail on the built server: a message-link
// writer's "Coming" for a configured e-mail receiver, and the same through
// "[send(...)]" over TCP, reach aiosmtpd on loopback; the mail has the
// text and the subject, and the call log shows result 0.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/tests/support/temp_folder.h"
#include "server/app/tests/support/server_run.h"
#include "server/mail/tests/support/smtp_peers.h"

namespace {

using server_run::WaitUntil;

const char* const kWriter = MOLTRANE_SOURCE_DIR "/server/app/tests/support/message_link_writer.py";

class SmtpRoad : public ::testing::Test {
protected:
    // The call log's last row of `target`, once it is no longer running.
    std::map<std::string, std::string> EndedCall(const std::string& target) {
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
            {&*run.server});
        return found;
    }

    TempFolder folder;
    server_run::ServerRun run{folder.Path("run")};
    std::string runtime = folder.Path("runtime");
};

TEST_F(SmtpRoad, AMessageLinkAlarmAndASendCommandBecomeMails) {
    AiosmtpdSink sink;
    ASSERT_NE(sink.Port(), 0) << sink.StartError();
    ASSERT_TRUE(run.StartModem({})) << run.modem->Output();
    std::filesystem::create_directories(runtime);
    run.WriteSettings("", "[eMail SMTP]\nServer=127.0.0.1:" + std::to_string(sink.Port()) +
                              "\nFrom=alarm@plant.example\nSubject=Plant alarm\n"
                              "[Receiver1]\nName=Mailbox\nType=72\nNumber=anna@example.org\n"
                              "[Modem]\nCommPort=1\nGSM=1\n");
    ASSERT_TRUE(run.StartServer({{"MOLTRANE_RUNTIME_DIR", runtime}}))
        << (run.server ? run.server->Output() : std::string());

    const std::string socket = runtime + "/ValdrinMessageLink_Moltrane";
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(socket); }, run.Children()));
    const std::string command = std::string(MOLTRANE_SYSTEM_PYTHON) + " " + kWriter + " '" +
                                socket + "' Boiler Mailbox 'Boiler 3: pressure high'";
    ASSERT_EQ(std::system(command.c_str()), 0);

    ASSERT_TRUE(WaitUntil([&] { return sink.WaitForMail(1); }, run.Children()))
        << run.server->Output();
    std::vector<std::string> summary = sink.Summary(1);
    const auto has = [](const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has(summary, "header Subject Plant alarm")) << sink.Data(1);
    EXPECT_NE(sink.Data(1).find("Boiler 3: pressure high"), std::string::npos) << sink.Data(1);
    EXPECT_TRUE(has(sink.Envelope(1), "rcpt anna@example.org"));
    std::map<std::string, std::string> call = EndedCall("Mailbox");
    EXPECT_EQ(call["RESULTCODE"], "0") << ReadFile(run.callLog);

    const std::string send = "[send(E|Mailbox|Pump 7 stopped|||||)]\r\n";
    ASSERT_EQ(::send(run.client.Get(), send.data(), send.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(send.size()));
    ASSERT_TRUE(WaitUntil([&] { return sink.WaitForMail(2); }, run.Children()))
        << run.server->Output();
    EXPECT_NE(sink.Data(2).find("Pump 7 stopped"), std::string::npos) << sink.Data(2);
    ASSERT_TRUE(WaitUntil(
        [&] {
            int done = 0;
            for (server_run::LogRow& row : server_run::ReadCallLogRows(run.callLog)) {
                done +=
                    row["TARGET"] == "Mailbox" && row["STATE"] == "0" && row["RESULTCODE"] == "0"
                        ? 1
                        : 0;
            }
            return done >= 2;
        },
        run.Children()))
        << ReadFile(run.callLog);

    ASSERT_TRUE(run.server->Signal(SIGTERM));
    EXPECT_EQ(run.WaitForServerEnd(), 0) << run.server->Output();
    run.StopModem();
}

} // namespace
