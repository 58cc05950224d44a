// A regular stop keeps the pending deliveries: the built server with 1,000
// jobs queued on a simulated GSM line is stopped by SIGTERM and started
// again; every message reaches the modem exactly once and every call ends
// once in the text call log, with result 0.
#include <gtest/gtest.h>

#include <signal.h>

#include <map>
#include <string>
#include <vector>

#include "platform/tests/support/temp_folder.h"
#include "server/app/tests/support/server_run.h"

namespace {

constexpr int kJobs = 1000;

std::map<std::string, int> CountTexts(const std::vector<server_run::SimulatedSms>& messages) {
    std::map<std::string, int> counts;
    for (const server_run::SimulatedSms& sms : messages) {
        ++counts[sms.text];
    }
    return counts;
}

// The log also holds the server's own entries (its start, its end).
bool IsJobText(const std::string& text) {
    return text.starts_with("Restart ");
}

TEST(RestartTest, PendingDeliveriesContinueAfterARegularStop) {
    TempFolder folder;
    server_run::ServerRun run(folder.Path("server"));
    // The wire's rate follows the port. At 115200 baud the line still takes
    // seconds for what the intake accepts at once, so the stop comes with
    // nearly all of it pending; at 9600 baud the whole run would take minutes.
    ASSERT_TRUE(run.StartModem({})) << run.modem->Output();
    // The text call log keeps every row (its default bound is 16 KiB).
    run.WriteSettings("\nLogMaxSize=10000", "[Receiver1]\nName=Alice\nType=44\nNumber=4917012345\n"
                                            "[Modem]\nCommPort=1\nGSM=1\nMaxBaudrate=115200\n");
    ASSERT_TRUE(run.StartServer()) << run.server->Output();

    std::vector<std::string> commands;
    for (int i = 0; i < kJobs; ++i) {
        commands.push_back("[send(E|Alice|Restart " + std::to_string(i) + "|||||)]");
    }
    const std::vector<std::string> replies =
        server_run::SendAndCollect(run.client.Get(), commands, kJobs);
    ASSERT_EQ(replies.size(), static_cast<std::size_t>(kJobs));
    for (const std::string& reply : replies) {
        ASSERT_TRUE(server_run::IsJobId(reply)) << reply;
    }
    run.client.Reset();
    ASSERT_TRUE(server_run::WaitUntil(
        [&] { return server_run::ReadSmsLog(run.smsLog).size() >= 3; }, run.Children()))
        << run.server->Output();

    ASSERT_TRUE(run.server->Signal(SIGTERM));
    ASSERT_EQ(run.WaitForServerEnd(), 0) << run.server->Output();
    const std::size_t before = server_run::ReadSmsLog(run.smsLog).size();
    EXPECT_LT(before, static_cast<std::size_t>(kJobs)); // the stop came with work pending
    // Nothing was logged as ended by the stop: only started and sent calls.
    for (server_run::LogRow& row : server_run::ReadCallLogRows(run.callLog)) {
        if (IsJobText(row["TEXT"])) {
            EXPECT_TRUE(row["STATE"] == "0" || row["STATE"] == "16")
                << row["TEXT"] << ": " << row["STATE"] << " " << row["RESULTINFO"];
        }
    }

    ASSERT_TRUE(run.StartServer()) << run.server->Output();
    run.client.Reset(); // no reader of the notifications it would get
    ASSERT_TRUE(server_run::WaitUntil(
        [&] { return CountTexts(server_run::ReadSmsLog(run.smsLog)).size() >= kJobs; },
        run.Children(), std::chrono::minutes(30)))
        << CountTexts(server_run::ReadSmsLog(run.smsLog)).size() << " of " << kJobs << " came";
    // Ended in the call log: one row in state 0 per call.
    const auto endedRows = [&] {
        std::map<std::string, std::vector<server_run::LogRow>> ended;
        for (server_run::LogRow& row : server_run::ReadCallLogRows(run.callLog)) {
            if (IsJobText(row["TEXT"]) && row["STATE"] != "16") {
                ended[row["TEXT"]].push_back(row);
            }
        }
        return ended;
    };
    ASSERT_TRUE(server_run::WaitUntil([&] { return endedRows().size() >= kJobs; }, run.Children()));
    ASSERT_TRUE(run.server->Signal(SIGTERM));
    ASSERT_EQ(run.WaitForServerEnd(), 0) << run.server->Output();
    run.StopModem();

    const std::map<std::string, int> received = CountTexts(server_run::ReadSmsLog(run.smsLog));
    ASSERT_EQ(received.size(), static_cast<std::size_t>(kJobs));
    for (int i = 0; i < kJobs; ++i) {
        const std::string text = "Restart " + std::to_string(i);
        const auto sms = received.find(text);
        ASSERT_NE(sms, received.end()) << text;
        EXPECT_EQ(sms->second, 1) << text;
    }
    const auto ended = endedRows();
    ASSERT_EQ(ended.size(), static_cast<std::size_t>(kJobs));
    for (const auto& [text, rows] : ended) {
        ASSERT_EQ(rows.size(), 1U) << text;
        EXPECT_EQ(rows[0].at("STATE"), "0") << text;
        EXPECT_EQ(rows[0].at("RESULTCODE"), "0") << text;
    }
}

} // namespace
