// Tambrel's deadlines on the test's clock: while the object lives, Tambrel
// reads the tick count of the installed ManualClock, so message-limit
// windows pass when the test moves that clock.
#pragma once

#include "comm/tambrel_testing.h"
#include "platform/clock.h"

class TambrelFollowsClock {
public:
    TambrelFollowsClock() { TambrelTestingSetTickSource(&Ticks); }
    ~TambrelFollowsClock() { TambrelTestingSetTickSource(nullptr); }
    TambrelFollowsClock(const TambrelFollowsClock&) = delete;
    TambrelFollowsClock& operator=(const TambrelFollowsClock&) = delete;

private:
    static std::uint32_t Ticks() {
        const platform::ClockSource* source = platform::GetClockSource();
        return source != nullptr ? source->TickCount() : platform::GetSystemTickCount();
    }
};
