// The cost of a trace call that sends nothing: no viewer running, or the
// viewer running with the category switched off. Both must stay a cached
// mask test (no system call between the queries every 10 s).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include "platform/message_pipe.h"

#include "bench/peer_ratio.h"

#include "base/trace.h"

namespace {

using namespace std::chrono_literals;

// An empty run-time folder: no viewer can be found there.
class RuntimeFolder {
public:
    RuntimeFolder() {
        char pattern[] = "/tmp/moltrane-bench-XXXXXX";
        m_path = ::mkdtemp(pattern);
        ::setenv("MOLTRANE_RUNTIME_DIR", m_path.c_str(), 1);
        TraceClient::Process().Configure({});
    }
    ~RuntimeFolder() {
        TraceClient::Process().Configure({});
        ::unsetenv("MOLTRANE_RUNTIME_DIR");
        std::filesystem::remove_all(m_path);
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// A viewer that answers queries with one mask and drops everything else.
class QuietViewer {
public:
    explicit QuietViewer(std::uint32_t mask) {
        auto server = platform::MessagePipeServer::Listen(
            platform::PipeAddress::Local(trace::kTracePipeName).value());
        if (!server) {
            return;
        }
        m_server = std::move(server.value());
        m_thread = std::thread([this, mask] {
            platform::PipeConnection connection;
            while (!m_stop) {
                if (!connection.IsOpen() && !m_server.Accept(connection, 50ms)) {
                    continue;
                }
                std::string record;
                if (connection.Receive(record, trace::kMaxRecordSize, 50ms) &&
                    record == TraceRecord::Query()) {
                    (void)connection.Send(TraceRecord::QueryReplyBytes(mask, trace::kViewerVersion),
                                          1000ms);
                }
            }
        });
    }
    ~QuietViewer() {
        m_stop = true;
        m_server.Interrupt();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

private:
    platform::MessagePipeServer m_server;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

void BM_TraceCategoryPrintf_NoViewer(benchmark::State& state) {
    RuntimeFolder folder;
    int i = 0;
    for (auto _ : state) {
        TraceCategoryPrintf(trace::kCategoryModem, "CModem::Send: %d\n", ++i);
    }
}
BENCHMARK(BM_TraceCategoryPrintf_NoViewer)->Name("DisabledTrace/ours");

// The peer: a logger's call below its level.
void BM_DisabledLevelPeer(benchmark::State& state) {
    auto logger =
        std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>());
    logger->set_level(spdlog::level::info);
    int i = 0;
    for (auto _ : state) {
        logger->debug("CModem::Send: {}", ++i);
    }
}
BENCHMARK(BM_DisabledLevelPeer)->Name("DisabledTrace/peer");

void BM_TracePrintf_NoViewer(benchmark::State& state) {
    RuntimeFolder folder;
    int i = 0;
    for (auto _ : state) {
        TracePrintf("CAutomat::Step: %d\n", ++i);
    }
}
BENCHMARK(BM_TracePrintf_NoViewer);

void BM_TraceCategoryPrintf_CategoryOff(benchmark::State& state) {
    RuntimeFolder folder;
    QuietViewer viewer(trace::kCategorySerialData);
    if (TraceGetMask() != trace::kCategorySerialData) {
        state.SkipWithError("viewer not reached");
        return;
    }
    int i = 0;
    for (auto _ : state) {
        TraceCategoryPrintf(trace::kCategoryModem, "CModem::Send: %d\n", ++i);
    }
}
BENCHMARK(BM_TraceCategoryPrintf_CategoryOff);

} // namespace

MOLTRANE_BENCHMARK_MAIN_WITH_RATIOS({"DisabledTrace", 2.0})
