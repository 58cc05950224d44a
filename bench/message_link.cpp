// The message link under load: 8 writers hand 10,000 documents of 4 KB to
// the pipe server over its Unix socket (the bounded cache holds them back
// while it is full), and the engine's thread takes them one at a time as
// its turns do. Timed is only what the engine's thread pays per document:
// GetNextMessage and LoadXml. The bound is 0.5 ms a document.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/message_pipe.h"
#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/temp_folder.h"
#include "server/xml/message_link_server.h"
#include "server/xml/xml_document.h"

namespace {

constexpr int kWriters = 8;
constexpr int kDocuments = 10000;
constexpr std::size_t kDocumentBytes = 4096;
constexpr double kBoundUs = 500.0;

// Fills the text with "x" so that each document has exactly 4,096 bytes, however many digits its
// numbers have. Head and tail together must stay shorter than that, or the unsigned subtraction
// wraps around.
std::string Document(int writer, int n) {
    std::string head = "<MessageLink><Source><Name>Writer " + std::to_string(writer) +
                       "</Name><Cookie>" + std::to_string(n) + "</Cookie></Source><Message><Text>";
    const std::string tail = "</Text></Message><Target><Name>R1</Name></Target></MessageLink>";
    head += std::string(kDocumentBytes - head.size() - tail.size(), 'x');
    return head + tail;
}

void BM_MessageLinkTake(benchmark::State& state) {
    TempFolder folder;
    ScopedEnvironmentVariable runtime("MOLTRANE_RUNTIME_DIR", folder.Path("run"));
    CMessageLinkServer server;
    if (server.Start("Bench") != 0) {
        state.SkipWithError("the link cannot be served");
        return;
    }
    auto address = platform::PipeAddress::AtPath(server.GetSocketPath());
    double totalUs = 0;
    double longestUs = 0;
    std::int64_t taken = 0;
    for (auto _ : state) {
        std::atomic<int> failed{0};
        std::vector<std::thread> writers;
        for (int w = 0; w < kWriters; ++w) {
            // The writer's number is captured by value, because the loop changes it while the
            // threads already run.
            writers.emplace_back([&, w] {
                auto connection = platform::PipeConnection::Connect(
                    *address, platform::PipeMode::Message, std::chrono::seconds(10));
                if (!connection) {
                    ++failed;
                    return;
                }
                // Each writer takes every eighth number: writer 0 sends 0, 8, 16 up to 9,992. That
                // makes 1,250 documents each and 10,000 together, none sent twice.
                for (int n = w; n < kDocuments; n += kWriters) {
                    if (!connection.value().Send(Document(w, n), std::chrono::seconds(60))) {
                        ++failed;
                        return;
                    }
                }
            });
        }
        double passUs = 0;
        int got = 0;
        // Also ends when a writer fails, because the full number would then never arrive.
        while (got < kDocuments && failed.load() == 0) {
            if (server.GetMessageCount() == 0) {
                // Waiting for a document happens before the clock is read, so it is not charged to
                // the engine's thread.
                std::this_thread::yield(); // a turn without a document
                continue;
            }
            const auto start = std::chrono::steady_clock::now();
            std::string text;
            std::optional<uid_t> writer;
            CXmlDocument document;
            // LoadXml runs only if a message was really taken; a failure of either one ends the
            // pass.
            const bool loaded = server.GetNextMessage(text, writer) && document.LoadXml(text);
            const double us =
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                    .count();
            benchmark::DoNotOptimize(document);
            if (!loaded) {
                ++failed;
                break;
            }
            passUs += us;
            longestUs = std::max(longestUs, us);
            ++got;
        }
        // The writers refer to variables of this pass, so they must have ended before it does.
        for (std::thread& thread : writers) {
            thread.join();
        }
        if (failed.load() != 0) {
            state.SkipWithError("a writer or a document failed");
            // Leaves the loop without returning, so the server is still stopped below.
            break;
        }
        // Reports only the summed time of the documents, in seconds: 1,500,000 microseconds become
        // 1.5.
        state.SetIterationTime(passUs / 1e6);
        totalUs += passUs;
        taken += got;
    }
    server.Stop();
    // Nothing was taken if the first pass failed; the mean would then divide by zero.
    if (taken == 0) {
        return;
    }
    // The mean runs over all passes, so three complete ones divide by 30,000 documents.
    const double meanUs = totalUs / static_cast<double>(taken);
    state.SetItemsProcessed(taken);
    state.counters["us_per_document"] = meanUs;
    state.counters["longest_us"] = longestUs;
    state.counters["bound_us"] = kBoundUs;
    // The mean is held against the bound, not the longest document, and the verdict is only
    // printed: a value above it does not mark the benchmark as failed.
    std::printf("BM_MessageLinkTake: %.1f us a document on the engine's thread (longest %.1f us), "
                "bound %.0f us: %s\n",
                meanUs, longestUs, kBoundUs, meanUs <= kBoundUs ? "within" : "ABOVE");
}
// Manual time makes the benchmark use the value given to SetIterationTime instead of its own
// clock, which would include the writers and the waiting.
BENCHMARK(BM_MessageLinkTake)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
