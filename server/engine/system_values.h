// The system values: thirteen named values that the engine's parts write
// and that scripts, the DDE topics and GetSysValue read, each with the
// variant type code GetSysValue reports.
#pragma once

#include <string>

enum SystemValueId : int {
    kLinesTotal = 0,
    kLinesActive = 1,
    kLinesFailed = 2,
    kJobsTotal = 3,
    kPendingCommands = 5,
    kClientsConnected = 6,
    kExtAppInstalled = 7,
    kExtAppState = 8,
    kStartupTimeStamp = 9,
    kInJobsPerMin = 10,
    kSentCallsPerMin = 11,
    kCallsPerMin = 12,
    kErrorsPerMin = 13,
};

// The name of an id; empty for any id outside the table (4 among them).
[[nodiscard]] std::string GetSystemValueName(int id);
// 18 unsigned 16-bit, 7 date, 4 32-bit float; 0 outside the table.
[[nodiscard]] int GetSystemValueType(int id);
