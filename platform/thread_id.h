// The operating system's id of the calling thread: a small 32-bit number
// that is never 0, so 0 can mean "no thread" wherever an owner is kept.
#pragma once

#include <cstdint>

namespace platform {

[[nodiscard]] std::uint32_t CurrentThreadId();

} // namespace platform
