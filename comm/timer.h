// The timer module of Tambrel: the process-wide frozen time behind the Timer
// exports, and the module's start and end for the library frame.
#pragma once

#include <cstdint>

namespace tambrel {

// The tick count the timer functions read: the test hook's source when one
// is set, else the platform's live tick count.
[[nodiscard]] std::uint32_t LiveTickCount() noexcept;

void TimerModuleStart() noexcept;
void TimerModuleEnd() noexcept;

} // namespace tambrel
