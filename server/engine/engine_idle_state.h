// The state of the engine's idle step and of the turn's periodic checks:
// the polled deadlines (rates, shift poll, watchdog, I/O manager reopen,
// signal expressions, message limits), the four event counters with their
// per-minute rates and smoothing sums, and the processor load with its
// running average and alarm. `CPageEngine` owns one; the idle step
// (engine_idle_step.cpp) and the turn (engine_turn.cpp) work on it.
//
// Thread contract: the engine's thread polls the deadlines and writes the
// sums, rates and load. Any thread raises an event counter (a job
// submitted from the command pipe, a call sent by a line) and reads a rate
// or the load: those are atomics. No lock; nothing here waits, and every
// deadline reads the one tick count that tests move.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

#include "base/cpu_usage.h"
#include "base/running_average.h"

struct EngineIdleState {
    // A polled deadline on the tick count (0 ms resolution, so that the
    // rates scale by the true length of their period).
    struct Deadline {
        std::uint32_t due = 0;
        bool running = false;
        static Deadline StartedFor(std::uint32_t ms);
        void Start(std::uint32_t ms);
        // Moves on by `ms` from the last due time.
        void StartInterval(std::uint32_t ms) { due += ms; }
        void Stop() { running = false; }
        [[nodiscard]] bool IsExpired() const;
    };

    std::array<std::atomic<std::int32_t>, 4> eventCounts{};
    std::array<std::atomic<float>, 4> rates{};
    float jobsSum = 0;
    float sentSum = 0;
    Deadline ratesDeadline = Deadline::StartedFor(10000);
    Deadline shiftPollDeadline = Deadline::StartedFor(5000);
    Deadline watchdogDeadline = Deadline::StartedFor(5000);
    Deadline ioReopenDeadline;
    Deadline expressionDeadline = Deadline::StartedFor(10000);
    Deadline limitsDeadline = Deadline::StartedFor(60000);
    CCpuUsage cpuUsage;
    // Installed by tests and tools; empty: the machine's counters.
    std::function<int()> processorLoadMeter;
    CRunningAverage loadAverage{10};
    std::atomic<int> processorLoad{0};
    bool loadAlarm = false;
};
