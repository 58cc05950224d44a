// The clock a test sets and moves: installed as the process's one clock
// while the object lives. The wall clock and the tick count move together;
// nothing moves unless the test says so.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

#include "platform/clock.h"

class ManualClock final : public platform::ClockSource {
public:
    // Starts at the system's present time and tick count.
    ManualClock()
        : m_unixMs(platform::GetSystemWallClockMilliseconds()),
          m_tick(platform::GetSystemTickCount()) {
        m_previous = platform::GetClockSource();
        platform::SetClockSource(this);
    }
    ~ManualClock() override { platform::SetClockSource(m_previous); }

    [[nodiscard]] std::int64_t UnixMilliseconds() const noexcept override {
        return m_unixMs.load();
    }
    [[nodiscard]] std::uint32_t TickCount() const noexcept override { return m_tick.load(); }

    // Both clocks move on by `ms`.
    void Advance(std::int64_t ms) {
        m_unixMs += ms;
        m_tick += static_cast<std::uint32_t>(ms);
    }
    // The wall clock jumps (as when the system time is set); the tick count stays.
    void SetUnixSeconds(std::int64_t seconds) { m_unixMs = seconds * 1000; }
    // The wall clock at a local time (as mktime reads it).
    void SetLocalTime(int year, int month, int day, int hour, int minute, int second) {
        std::tm fields{};
        fields.tm_year = year - 1900;
        fields.tm_mon = month - 1;
        fields.tm_mday = day;
        fields.tm_hour = hour;
        fields.tm_min = minute;
        fields.tm_sec = second;
        fields.tm_isdst = -1;
        SetUnixSeconds(static_cast<std::int64_t>(std::mktime(&fields)));
    }
    void SetTickCount(std::uint32_t tick) { m_tick = tick; }

private:
    std::atomic<std::int64_t> m_unixMs;
    std::atomic<std::uint32_t> m_tick;
    const platform::ClockSource* m_previous = nullptr;
};
