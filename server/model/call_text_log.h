// The text call log and charge log: the lines a logged call writes to the
// two tab-separated files an operator reads or imports, and the writer that
// puts a header line in front of the first entry of each file.
//
// Both files are period-rotated, size-limited CTxtLogFile logs (0600). Texts
// that come from outside (message and result info texts) are cut to 250
// characters, and their tabs and line breaks become blanks, so that no text
// ever shifts the columns of a line.
#pragma once

#include <cstdint>
#include <string>

#include "base/log_file.h"
#include "platform/critical_section.h"

class CPageCall;

// The header lines of the two files.
inline constexpr const char* kCallLogHeader =
    "DATE\tTIME\tTRIGGER\tPRIORITY\tESCALATION\tESCALATIONTXT\tTARGET\tCLIENTID\tCALLID\tSTATE\t"
    "RESULTCODE\tRESULTINFO\tTEXT";
inline constexpr const char* kChargeLogHeader =
    "DATE\tTIME\tTRIGGER\tTARGET\tTARGETTYPE\tCOSTCENTRE\tCHARGEUNITS\tONLINETIME";

// The call's source, or without one the code text of group 1, code -1.
[[nodiscard]] std::string GetCallLogTrigger(const CPageCall& call);
// An engine log entry's group name; else the receiver's full name, with
// the group name and "/" in front when there is a group.
[[nodiscard]] std::string GetCallLogTarget(const CPageCall& call);

// The thirteen columns of kCallLogHeader for the call.
[[nodiscard]] std::string FormatCallLogLine(CPageCall& call);
// The readable entry of the call log in any "LogFormat" but 1: two or more
// lines, the inner breaks CR LF and a TAB; no header.
[[nodiscard]] std::string FormatCallLogText(CPageCall& call);
// The eight columns of kChargeLogHeader for the call.
[[nodiscard]] std::string FormatChargeLogLine(CPageCall& call);

struct CallTextLogSettings {
    std::string callLogPath;      // CSetup::GetLogFilePath
    std::string chargeLogPath;    // CSetup::GetCostFilePath
    std::int32_t logFormat = 1;   // "LogFormat": 1 tab-separated, else the readable form
    std::int32_t cycle = 1;       // "Cycle": the period mode of both files
    std::uint32_t maxSizeKb = 16; // "LogMaxSize", in units of 1024 bytes
};

// The two files of a running server. Every entry opens its file, writes
// the header when the file is missing or empty, then the entry, and closes
// the file again (which enforces the size limit).
class CCallTextLogs {
public:
    explicit CCallTextLogs(const CallTextLogSettings& settings);
    CCallTextLogs(const CCallTextLogs&) = delete;
    CCallTextLogs& operator=(const CCallTextLogs&) = delete;

    // For tests: the local time both files name their period by.
    void SetClock(LogClock clock);

    // The call log entry, unless the "Results" switch of the call's result
    // code is off. False when the entry could not be written (it is lost;
    // the call goes on).
    bool LogCall(CPageCall& call);
    // The charge line, when costs are booked ("Costs" on).
    bool LogCosts(CPageCall& call, bool costsOn);

    [[nodiscard]] std::string GetCallLogFileName() { return m_callLog.GetPeriodFileName(); }
    [[nodiscard]] std::string GetChargeLogFileName() { return m_chargeLog.GetPeriodFileName(); }

private:
    bool WriteEntry(CTxtLogFile& log, const char* header, const std::string& entry);

    bool m_tabSeparated = true;
    CTxtLogFile m_callLog;
    CTxtLogFile m_chargeLog;
    // Header and entry go out together, whichever thread logs.
    CCriticalSection m_lock;
};
