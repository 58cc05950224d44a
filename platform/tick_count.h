// The millisecond tick count: the monotonic clock in milliseconds, cut to 32
// bits so that it wraps at 2^32 like the tick count the system was designed
// around. Deadlines compare differences, never absolute values.
#pragma once

#include <cstdint>

namespace platform {

[[nodiscard]] std::uint32_t GetTickCount();

// True when `now` has reached `deadline`, right across the wrap for spans
// below 2^31 ms.
[[nodiscard]] constexpr bool TickReached(std::uint32_t now, std::uint32_t deadline) {
    return static_cast<std::int32_t>(now - deadline) >= 0;
}

} // namespace platform
