// The built server with a call-log database whose every insert takes
// 200 ms: the engine turns on while the rows are written behind it, so a
// second client's check is answered meanwhile, and every row still arrives.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "base/tests/support/test_trace_viewer.h"
#include "base/trace_record.h"
#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/temp_folder.h"
#include "server/app/tests/support/server_run.h"
#include "server/app/tests/support/slow_call_log.h"

namespace {

constexpr int kSends = 5;
// A turn that waited for one insert would take 200 ms.
constexpr std::int64_t kBoundTurnUs = 100000;

TEST(SlowCallLog, ASecondClientsCheckIsAnsweredWhileTheInsertsTakeTheirTime) {
    server_run::SlowCallLog database;
    if (!database.Available()) {
        GTEST_SKIP() << database.MissingReason();
    }
    std::string error;
    ASSERT_TRUE(database.Start(0.2, error)) << error;

    TempFolder folder;
    const std::string runtime = folder.Path("run");
    ScopedEnvironmentVariable runtimeDir{"MOLTRANE_RUNTIME_DIR", runtime};
    TestTraceViewer viewer{platform::PipeAddress::Local(trace::kTracePipeName).value()};
    viewer.SetMask(0x40000);
    ASSERT_TRUE(viewer.IsListening());
    server_run::ServerRun run{folder.Path("server")};
    run.callLogConnection = database.Connection();
    run.WriteSettings("", "");
    ASSERT_TRUE(run.StartServer(
        {{"MOLTRANE_RUNTIME_DIR", runtime},
         {"LSAN_OPTIONS", server_run::SlowCallLog::LeakSuppressions(folder.Path("lsan.supp"))}}))
        << (run.server ? run.server->Output() : std::string());

    std::vector<std::string> sends;
    for (int i = 0; i < kSends; ++i) {
        sends.push_back("[send(S|Bob:44:4917099999:|Alarm " + std::to_string(i) + "|||||)]");
    }
    const std::vector<std::string> ids =
        server_run::SendAndCollect(run.client.Get(), sends, sends.size());
    ASSERT_EQ(ids.size(), sends.size());
    for (const std::string& id : ids) {
        EXPECT_TRUE(server_run::IsJobId(id)) << id;
    }
    // Each call leaves at least its base row and the started state row:
    // two seconds of inserts, during which the second client asks.
    platform::UniqueFd second = run.Connect();
    ASSERT_TRUE(second);
    EXPECT_EQ(server_run::SendAndCollect(second.Get(), {"[check()]", "[check()]"}, 1).size(), 2U);
    EXPECT_TRUE(server_run::WaitUntil(
        [&] {
            return database.Count("PageCallBase") == kSends &&
                   database.Count("PageCallState") >= 2 * kSends;
        },
        run.Children()))
        << run.server->Output();

    ASSERT_TRUE(run.server->Signal(SIGTERM));
    EXPECT_EQ(run.WaitForServerEnd(), 0) << run.server->Output();
    // The server's own measure of its turns: none waited for an insert.
    const std::int64_t longest = server_run::LongestTracedTurnUs(viewer.Texts());
    EXPECT_GT(longest, 0);
    EXPECT_LT(longest, kBoundTurnUs);
}

} // namespace
