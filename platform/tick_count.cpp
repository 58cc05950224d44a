#include "platform/tick_count.h"

#include "platform/clock.h"

namespace platform {

std::uint32_t GetTickCount() {
    const ClockSource* source = GetClockSource();
    return source != nullptr ? source->TickCount() : GetSystemTickCount();
}

} // namespace platform
