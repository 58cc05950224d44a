// The crash report: what a program leaves behind when it fails in a way
// nothing else catches. It stands in for a full-memory dump and holds text
// only, never memory contents: the signal, the failing thread's backtrace,
// the id of every thread and the memory map. Writing one from a signal
// handler uses async-signal-safe calls only; everything that is not safe
// there (the private folder, the time-zone offsets, loading the unwinder)
// is prepared beforehand in normal context.
//
// Reports live in a private folder (mode 0700) under the temporary folder
// and are named after the program and the local time,
// "NAME_%04d%02d%02d_%02d%02d%02d.dmp"; a second report of the same second
// gets "_2", "_3"... before ".dmp", so no report is ever overwritten. Each
// attempt, saved or not, is entered in the system log (platform/system_log.h)
// when a program name is set.
#pragma once

#include <csignal>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform {

// The event id of the system-log entry.
enum class CrashReason : std::uint32_t { Exception = 0, AtExit = 100, Abort = 200 };

struct CrashDetails {
    CrashReason reason = CrashReason::Exception;
    int signalNumber = 0; // 0: no signal (a dump on request, at exit, an uncaught exception)
    const siginfo_t* signalInfo = nullptr;
    const void* signalContext = nullptr; // the handler's ucontext_t
    const char* cause = nullptr;         // a short text of our own, never user data
};

// What a report written in normal context tells its caller.
struct CrashReportOutcome {
    bool saved = false;
    std::string fileName;  // empty when no name could be made
    std::string eventText; // the text entered in the system log
};

// The program name of file names and system-log entries; empty means none
// ("Application" in file names, no system-log entry). At most 255 bytes.
void SetCrashProgramName(std::string_view name);
[[nodiscard]] std::string GetCrashProgramName();

// Makes the private folder, loads the unwinder and takes the time-zone
// offsets of the next years. Safe to call again (it refreshes the offsets).
Status PrepareCrashReports();
[[nodiscard]] std::string GetCrashReportFolder();

// The name of the last report made; empty before one and after a reset.
[[nodiscard]] std::string GetCrashReportFileName();
void ResetCrashReportFileName();

// Normal context: writes a report with the local time of `now`.
CrashReportOutcome WriteCrashReport(const CrashDetails& details,
                                    std::time_t now = std::time(nullptr));

// Inside a signal handler: async-signal-safe; true when a report was saved.
bool WriteCrashReportInSignal(const CrashDetails& details) noexcept;

// The UTC offset in seconds that the signal path uses for `utc` (from the
// table PrepareCrashReports made). Async-signal-safe.
[[nodiscard]] long CrashLocalOffsetAt(std::int64_t utc) noexcept;

} // namespace platform
