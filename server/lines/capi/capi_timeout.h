// A polled deadline on Tambrel's timers: 0 while not running. Nothing waits;
// the owner asks IsExpired in its steps, so tests move Tambrel's tick source.
#pragma once

#include <cstdint>

#include "comm/tambrel.h"

namespace capi {

class CTimeout {
public:
    void Start(std::uint32_t milliseconds) { m_deadline = TimerStart(milliseconds); }
    void Stop() { m_deadline = 0; }
    [[nodiscard]] bool IsRunning() const { return m_deadline != 0; }
    [[nodiscard]] bool IsExpired() const {
        return m_deadline != 0 && TimerTimeout(m_deadline) != 0;
    }

private:
    std::uint32_t m_deadline = 0;
};

} // namespace capi
