// Tambrel's clock for a test: it stands still unless the test moves it, so
// that no time-out of an automaton passes on its own while a test waits for
// bytes on a real line; with auto-advance every read moves it on, so that a
// bounded wait ends at once. One clock at a time, while the object lives.
#pragma once

#include <atomic>
#include <cstdint>

namespace simulator {

class ManualTambrelClock {
public:
    ManualTambrelClock();
    ~ManualTambrelClock();
    ManualTambrelClock(const ManualTambrelClock&) = delete;
    ManualTambrelClock& operator=(const ManualTambrelClock&) = delete;

    static void Advance(std::uint32_t milliseconds) { s_now += milliseconds; }
    // Every read of the clock from now on moves it this far (0: off).
    static void AutoAdvance(std::uint32_t millisecondsPerRead) {
        s_autoAdvance = millisecondsPerRead;
    }

private:
    static std::uint32_t Now() { return s_now.fetch_add(s_autoAdvance.load()); }

    static inline std::atomic<std::uint32_t> s_now{0};
    static inline std::atomic<std::uint32_t> s_autoAdvance{0};
};

} // namespace simulator
