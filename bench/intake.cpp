// Intake of the built server over TCP: 10,000 "[send(S|...)]" from one
// client and from 50, each command answered with its job id. Each row
// reports the sends per second and the longest engine turn the server
// traced while it ran (category 0x40000 to a trace viewer of our own). A row
// is an error when a reply is missing or, from 50 clients, when fewer than
// 5,000 sends a second come through or a turn took longer than 20 ms.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/tests/support/test_trace_viewer.h"
#include "base/trace_record.h"
#include "platform/tests/support/scoped_environment.h"
#include "server/app/tests/support/server_run.h"

namespace {

constexpr int kCommands = 10000;
constexpr double kBoundSendsPerSecond = 5000;
constexpr double kBoundTurnMs = 20;

void BM_Intake(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("moltrane-bench-intake-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "run");
    ScopedEnvironmentVariable runtime("MOLTRANE_RUNTIME_DIR", (folder / "run").string());
    TestTraceViewer viewer(platform::PipeAddress::Local(trace::kTracePipeName).value());
    viewer.SetMask(0x40000);
    double sendsPerSecond = 0;
    std::size_t answeredIds = 0;
    {
        server_run::ServerRun run((folder / "server").string());
        run.WriteSettings("", "");
        if (!run.StartServer({{"MOLTRANE_RUNTIME_DIR", (folder / "run").string()}})) {
            state.SkipWithError("the server did not start");
            return;
        }
        for (auto _ : state) {
            std::vector<platform::UniqueFd> connections;
            for (int c = 0; c < clients; ++c) {
                connections.push_back(run.Connect());
            }
            const int perClient = kCommands / clients;
            std::vector<std::vector<std::string>> commands(static_cast<std::size_t>(clients));
            for (int c = 0; c < clients; ++c) {
                for (int i = 0; i < perClient; ++i) {
                    commands[static_cast<std::size_t>(c)].push_back(
                        "[send(S|Bob:44:4917099999:|Alarm " + std::to_string(c) + "." +
                        std::to_string(i) + "|||||)]");
                }
            }
            std::vector<std::size_t> replies(static_cast<std::size_t>(clients));
            const auto start = std::chrono::steady_clock::now();
            std::vector<std::thread> threads;
            for (int c = 0; c < clients; ++c) {
                threads.emplace_back([&, c] {
                    const auto index = static_cast<std::size_t>(c);
                    std::size_t ids = 0;
                    for (const std::string& reply : server_run::SendAndCollect(
                             connections[index].Get(), commands[index], kCommands)) {
                        ids += server_run::IsJobId(reply) ? 1 : 0;
                    }
                    replies[index] = ids;
                });
            }
            for (std::thread& thread : threads) {
                thread.join();
            }
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime(seconds);
            for (const std::size_t ids : replies) {
                answeredIds += ids;
            }
            sendsPerSecond = static_cast<double>(answeredIds) / seconds;
        }
        (void)run.server->Signal(SIGTERM);
        (void)run.WaitForServerEnd();
    }
    const double longestMs =
        static_cast<double>(server_run::LongestTracedTurnUs(viewer.Texts())) / 1000.0;
    state.counters["sends_per_s"] = sendsPerSecond;
    state.counters["longest_turn_ms"] = longestMs;
    std::filesystem::remove_all(folder);
    // The figures also when a row fails, which hides its counters.
    std::fprintf(stderr,
                 "intake, %d client(s): %.0f sends/s, longest turn %.2f ms, %zu of %d job ids\n",
                 clients, sendsPerSecond, longestMs, answeredIds, kCommands);
    if (answeredIds != static_cast<std::size_t>(kCommands)) {
        state.SkipWithError("a command was not answered with a job id");
    } else if (clients == 50 && (sendsPerSecond < kBoundSendsPerSecond ||
                                 longestMs > kBoundTurnMs || longestMs < 0)) {
        state.SkipWithError("out of bounds: >= 5000 sends/s and a longest turn <= 20 ms");
    }
}

} // namespace

BENCHMARK(BM_Intake)->Arg(1)->Arg(50)->Iterations(1)->UseManualTime()->Unit(
    benchmark::kMillisecond);
