// Tick timers: a deadline is a bare 32-bit tick value the caller keeps, so
// the only state here is the process-wide frozen "now" of TimerLock. The
// flag and the frozen value are read by every thread without a lock: the
// value is stored before the flag is raised, so a reader that sees the flag
// sees the value that goes with it.
#include <atomic>
#include <cstdint>

#include "platform/tick_count.h"

#include "comm/tambrel.h"
#include "comm/tambrel_testing.h"
#include "comm/timer.h"

namespace {

constexpr std::uint32_t kResolution = 55;
// No deadline lies closer than two resolution steps.
constexpr std::uint32_t kMinimumAhead = 2 * kResolution;
// The farthest deadline that TimerTimeout can still tell from a past one.
constexpr std::uint32_t kMaximumAhead = 0x7FFFFFFFu;
constexpr std::uint32_t kHalfRange = 0x80000000u;

constinit std::atomic<bool> g_locked{false};
constinit std::atomic<std::uint32_t> g_frozenTick{0};
constinit std::atomic<TambrelTickSource> g_tickSource{nullptr};

} // namespace

namespace tambrel {

std::uint32_t LiveTickCount() noexcept {
    const TambrelTickSource source = g_tickSource.load(std::memory_order_acquire);
    return source != nullptr ? source() : platform::GetTickCount();
}

void TimerModuleStart() noexcept {
    TimerUnlock();
}

// The timers hold nothing to release.
void TimerModuleEnd() noexcept {}

} // namespace tambrel

extern "C" {

uint32_t TimerStart(uint32_t interval) noexcept {
    const std::uint32_t ahead = interval + kResolution; // wraps near 2^32 on purpose
    const std::uint32_t now = tambrel::LiveTickCount();
    if (ahead >= kHalfRange) {
        return now + kMaximumAhead;
    }
    if (ahead <= kMinimumAhead) {
        return now + kMinimumAhead;
    }
    return now + ahead;
}

uint32_t TimerStartInterval(uint32_t deadline, uint32_t interval) noexcept {
    return deadline + interval;
}

int TimerTimeout(uint32_t deadline) noexcept {
    const std::uint32_t now = g_locked.load(std::memory_order_acquire)
                                  ? g_frozenTick.load(std::memory_order_relaxed)
                                  : tambrel::LiveTickCount();
    return now - deadline < kHalfRange ? 1 : 0;
}

uint32_t TimerLock(void) noexcept {
    const std::uint32_t now = tambrel::LiveTickCount();
    g_frozenTick.store(now, std::memory_order_relaxed);
    g_locked.store(true, std::memory_order_release);
    return now;
}

void TimerUnlock(void) noexcept {
    g_locked.store(false, std::memory_order_release);
}

uint32_t TimerGetResolution(void) noexcept {
    return kResolution;
}

void TambrelTestingSetTickSource(TambrelTickSource source) noexcept {
    g_tickSource.store(source, std::memory_order_release);
}

} // extern "C"
