// Text records a second from one TraceClient through the trace pipe into the
// running viewer (its GUI thread writing them into the document). The bound:
// at least 20,000 records a second.
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/trace.h"
#include "tools/tracer/maltrow_frame.h"

namespace {

constexpr double kBoundPerSecond = 20000;
constexpr int kBatch = 2000;

// Counts the lines that reach the document. The count is a plain integer because the thread that
// processes the events also reads it.
struct LineCounter final : CStreamDoc::Observer {
    std::int64_t lines = 0;
    void OnDocumentUpdate(std::uint32_t hint, int) override {
        // The low byte holds the kind of update. Hints from kHintFont upwards are left out first,
        // since their low byte could match by chance.
        const std::uint32_t kind = hint & 0xFF;
        if (hint < CStreamDoc::kHintFont &&
            (kind == CStreamDoc::kHintNewLine || kind == CStreamDoc::kHintRingMoved)) {
            ++lines;
        }
    }
};

QApplication& Application() {
    // Static, because QApplication keeps references to argc and argv for its whole life. The
    // application itself is static too, as a process may have only one and the benchmark function
    // can be called several times.
    static int argc = 1;
    static char name[] = "bench_maltrow_pipe";
    static char* argv[] = {name, nullptr};
    if (std::getenv("DISPLAY") == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    static QApplication application(argc, argv);
    return application;
}

void BM_MaltrowTextRecords(benchmark::State& state) {
    (void)Application();
    // mkdtemp replaces the six X in place, so the string must be writable.
    std::string folder = (std::filesystem::temp_directory_path() / "maltrow-bench-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    ::setenv("MOLTRANE_RUNTIME_DIR", folder.c_str(), 1);
    {
        // The inner block destroys the frame before the folder is removed.
        CMaltrowFrame frame(MaltrowSettings{});
        LineCounter counter;
        frame.Document().AddObserver(&counter);
        frame.StartPipe();
        // This is the GUI thread, so it must go on processing events while it waits.
        while (!frame.PipeServer().IsListening()) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        TraceClientOptions options;
        options.traceServer = [] { return std::string("."); };
        TraceClient client(options);
        if (client.QueryMask() == 0) {
            state.SkipWithError("the viewer did not answer");
            return;
        }
        std::int64_t records = 0;
        const auto start = std::chrono::steady_clock::now();
        for (auto _ : state) {
            // The target builds on the lines counted so far: with 2,000 already there, the pass
            // waits for 4,000.
            const std::int64_t target = counter.lines + kBatch;
            // Sent from a second thread, because this one has to process the events that bring the
            // records into the document.
            std::thread sender([&client] {
                for (int i = 0; i < kBatch; ++i) {
                    client.WriteText("CBench::Send: a trace line of usual length, number 12345\n");
                }
            });
            // Waits for the document, not for the sender, so the time covers the whole way of a
            // record.
            while (counter.lines < target) {
                QApplication::processEvents(QEventLoop::AllEvents, 1);
            }
            sender.join();
            records += kBatch;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetItemsProcessed(records);
        // 4,000 records in 0.1 s give 40,000 a second, twice the bound.
        const double rate = seconds > 0 ? double(records) / seconds : 0;
        state.counters["records_per_s"] = rate;
        frame.Document().RemoveObserver(&counter);
        frame.StopPipe();
        if (rate < kBoundPerSecond) {
            state.SkipWithError("fewer than 20,000 text records a second");
        }
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_MaltrowTextRecords)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace
