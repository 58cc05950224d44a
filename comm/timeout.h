// `CTimeout`: a polled deadline on Tambrel's clock, the one the automata keep
// their time-outs in. 0 means not running, a running deadline from
// TimerStart is never 0. Nothing waits: the owner asks IsExpired in its
// steps, so tests move Tambrel's tick source. While Tambrel's time base is
// frozen (TimerLock), every test compares against the frozen moment, so
// one automaton run sees one "now". Destroying it releases nothing.
#pragma once

#include <cstdint>

#include "comm/tambrel.h"

class CTimeout {
public:
    // A deadline that happens to be 0 moves on by a millisecond, so that
    // it runs.
    void Start(std::uint32_t milliseconds) {
        m_deadline = TimerStart(milliseconds);
        if (m_deadline == 0) {
            m_deadline = 1;
        }
    }
    void Stop() { m_deadline = 0; }
    // The tick count it runs out at; 0 when not running.
    [[nodiscard]] std::uint32_t GetDeadline() const { return m_deadline; }
    [[nodiscard]] bool IsRunning() const { return m_deadline != 0; }
    [[nodiscard]] bool IsExpired() const {
        return m_deadline != 0 && TimerTimeout(m_deadline) != 0;
    }

private:
    std::uint32_t m_deadline = 0;
};
