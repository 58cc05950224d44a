// The process clock for the mail tests, moved by the test: a ManualClock
// that Tambrel's deadlines (CTimeout) read too, as long as it lives.
#pragma once

#include "comm/tambrel_testing.h"
#include "platform/clock.h"
#include "platform/tests/support/manual_clock.h"

class MovingClock {
public:
    MovingClock() { TambrelTestingSetTickSource(&Ticks); }
    ~MovingClock() { TambrelTestingSetTickSource(nullptr); }
    MovingClock(const MovingClock&) = delete;
    MovingClock& operator=(const MovingClock&) = delete;

    void Advance(std::int64_t ms) { m_clock.Advance(ms); }

private:
    static std::uint32_t Ticks() {
        const platform::ClockSource* source = platform::GetClockSource();
        return source != nullptr ? source->TickCount() : platform::GetSystemTickCount();
    }
    ManualClock m_clock;
};
