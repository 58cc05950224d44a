// The serial module of Tambrel: the port table behind the Ser exports and
// the module's start and end for the library frame.
#pragma once

#include <cstdint>
#include <string_view>

#include "comm/timer.h"

namespace tambrel {

// The bound of a wait inside the library (a send that finds no room, a
// receive that gets nothing). It runs on the live tick count: a caller that
// froze the time with TimerLock would otherwise wait for ever.
class WaitBound {
public:
    explicit WaitBound(std::uint32_t ms) : m_ms(ms), m_start(LiveTickCount()) {}
    void Restart() { m_start = LiveTickCount(); }
    [[nodiscard]] bool Expired() const { return LiveTickCount() - m_start >= m_ms; }
    [[nodiscard]] std::uint32_t RemainingMs() const {
        const std::uint32_t elapsed = LiveTickCount() - m_start;
        return elapsed >= m_ms ? 0 : m_ms - elapsed;
    }

private:
    std::uint32_t m_ms;
    std::uint32_t m_start;
};

void SerialModuleStart() noexcept;
// Closes every open port (and ends its send thread).
void SerialModuleEnd() noexcept;

// Copies an information text as the *GetInfo exports do: at most size - 1
// characters and a zero; returns the number copied.
int CopyInfoText(std::string_view text, char* buffer, int size) noexcept;

} // namespace tambrel
