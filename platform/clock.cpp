/*
 * Serves wall-clock time through one atomic source pointer: while a source is installed,
 * GetWallClockMilliseconds asks it, and with null it reads CLOCK_REALTIME. Seconds are derived
 * from those milliseconds, so both follow the same source. The two system readers do not look at
 * the pointer.
 */
#include "platform/clock.h"

#include <atomic>
#include <ctime>

namespace platform {
namespace {

constinit std::atomic<const ClockSource*> g_source{nullptr};

std::int64_t FloorDivide(std::int64_t value, std::int64_t divisor) {
    const std::int64_t quotient = value / divisor;
    // Division truncates toward zero, so times before 1970 need a step down: -1500 / 1000 gives -1
    // with remainder -500, and the result is -2.
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

} // namespace

void SetClockSource(const ClockSource* source) noexcept {
    g_source.store(source, std::memory_order_release);
}

const ClockSource* GetClockSource() noexcept {
    return g_source.load(std::memory_order_acquire);
}

std::int64_t GetSystemWallClockMilliseconds() noexcept {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::uint32_t GetSystemTickCount() noexcept {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    const auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                    static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);
}

std::int64_t GetWallClockMilliseconds() noexcept {
    const ClockSource* source = GetClockSource();
    return source != nullptr ? source->UnixMilliseconds() : GetSystemWallClockMilliseconds();
}

std::int64_t GetWallClockSeconds() noexcept {
    return FloorDivide(GetWallClockMilliseconds(), 1000);
}

} // namespace platform
