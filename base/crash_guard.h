// CrashGuard: the crash handling of a process, set up once at start-up.
// On a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) or an
// uncaught exception it writes a crash report (platform/crash_report.h)
// into the private folder under the temporary folder and enters the event
// in the system log, then lets the process end with a failure status, so
// that systemd restarts a service. The same report can be written on request
// for the running process (the server's dump command).
//
// The crash state is process-wide and shared by every CrashGuard: a guard
// made later (the dump command makes one per request) takes over the
// program name and gives the previous one back when it is destroyed.
#pragma once

#include <cstddef>
#include <string>

class CrashGuard {
public:
    enum class AtExitDump { Off, On };

    // Without a program name the program file's title is used.
    explicit CrashGuard(const char* programName = nullptr, AtExitDump atExit = AtExitDump::Off);
    ~CrashGuard();
    CrashGuard(const CrashGuard&) = delete;
    CrashGuard& operator=(const CrashGuard&) = delete;

    // The last report's file name; empty before the first since the
    // newest guard was made.
    [[nodiscard]] static std::string GetDumpFileName();
    // Writes a report of the running process and returns; the process goes on.
    static void WriteDumpNow();

private:
    std::string m_previousProgramName;
};

// The memory block report, a diagnostic aid beside the crash report: blocks
// of memory traced as hexadecimal bytes and characters, then their count,
// in black. The caller hands in memory it may read.
void TraceMemoryBlocksBegin() noexcept;
void TraceMemoryBlock(const void* address, std::size_t length) noexcept;
void TraceMemoryBlocksEnd() noexcept;
