#include "server/lines/capi/tests/support/capi_test_support.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/trace.h"
#include "comm/tambrel_testing.h"
#include "server/lines/capi/capi_binding.h"

namespace {

// Before main and so before the binding's first use: the tests bind the
// simulated controller, unless the variable names another library already
// (the child processes of the binding tests).
const bool kSimulatorBound = [] {
    setenv(kCapiLibraryVariable, CAPI_SIMULATOR_PATH, 0);
    return true;
}();

std::atomic<std::uint32_t> g_ticks{1000000};

} // namespace

namespace capitest {

std::uint32_t Ticks() {
    return g_ticks.load();
}

void AdvanceTicks(std::uint32_t milliseconds) {
    g_ticks += milliseconds;
}

ScopedTestClock::ScopedTestClock() {
    (void)kSimulatorBound;
    TambrelTestingSetTickSource(&Ticks);
}

ScopedTestClock::~ScopedTestClock() {
    TambrelTestingSetTickSource(nullptr);
}

std::vector<std::string> TraceLines(ProcessTraceViewer& trace) {
    if (!trace.Settle()) {
        return {"(the trace viewer got no marker)"};
    }
    std::vector<std::string> lines;
    for (auto& text : trace.Texts()) {
        if (text != ProcessTraceViewer::kSettleMarker) {
            lines.push_back(std::move(text));
        }
    }
    return lines;
}

std::vector<std::string> TraceLines(ProcessTraceViewer& trace, const std::string& prefix) {
    std::vector<std::string> lines;
    for (auto& line : TraceLines(trace)) {
        if (line.rfind(prefix, 0) == 0) {
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

void RequeryMask() {
    TraceClientOptions options;
    options.replyTimeout = std::chrono::seconds(10);
    options.writeTimeout = std::chrono::seconds(10);
    TraceClient::Process().Configure(options);
    (void)TraceGetMask();
}

} // namespace capitest
