// What the tests of the CAPI application share: the simulated controller
// bound through the environment, Tambrel's test clock, and the trace lines
// that reached the test trace viewer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/tests/support/test_trace_viewer.h"

namespace capitest {

// The test clock behind Tambrel's timers and the automata's online times.
std::uint32_t Ticks();
void AdvanceTicks(std::uint32_t milliseconds);
// Tambrel reads Ticks() while one lives.
class ScopedTestClock {
public:
    ScopedTestClock();
    ~ScopedTestClock();
    ScopedTestClock(const ScopedTestClock&) = delete;
    ScopedTestClock& operator=(const ScopedTestClock&) = delete;
};

// The texts the viewer got up to now: waits until a marker sent after
// them has arrived, so every earlier line is in.
std::vector<std::string> TraceLines(ProcessTraceViewer& trace);
// The same, only the lines that begin with `prefix`.
std::vector<std::string> TraceLines(ProcessTraceViewer& trace, const std::string& prefix);
// Points the process's trace client at the viewer again, e.g. after a new mask.
void RequeryMask();

} // namespace capitest
