// The one clock of the process: what the wall-clock "now" of COleDateTime and
// CTime and the millisecond tick count read. Normally the system's clocks;
// a test installs a source of its own and moves it, so that no due time,
// deadline, barring window or shift needs a real wait.
//
// Tambrel, a shared library with its own copy of this layer, reads the tick
// count of its host through its test tick source, so the host's source
// reaches it too.
#pragma once

#include <cstdint>

namespace platform {

class ClockSource {
public:
    ClockSource() = default;
    ClockSource(const ClockSource&) = delete;
    ClockSource& operator=(const ClockSource&) = delete;
    virtual ~ClockSource() = default;

    // Milliseconds since 1 January 1970 UTC.
    [[nodiscard]] virtual std::int64_t UnixMilliseconds() const noexcept = 0;
    // The 32-bit millisecond tick count (wrapping at 2^32).
    [[nodiscard]] virtual std::uint32_t TickCount() const noexcept = 0;
};

// Every clock reading goes to `source` from now on; null gives back the
// system's clocks. The source must outlive its installation.
void SetClockSource(const ClockSource* source) noexcept;
[[nodiscard]] const ClockSource* GetClockSource() noexcept;

// The wall clock, whole seconds since 1970 UTC.
[[nodiscard]] std::int64_t GetWallClockSeconds() noexcept;
[[nodiscard]] std::int64_t GetWallClockMilliseconds() noexcept;

// The system's own clocks, whatever source is installed.
[[nodiscard]] std::int64_t GetSystemWallClockMilliseconds() noexcept;
[[nodiscard]] std::uint32_t GetSystemTickCount() noexcept;

} // namespace platform
