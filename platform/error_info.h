// The calling thread's error object: the records a failing component leaves
// behind for the caller's error text, as an OLE DB provider leaves its error
// records. Taking the object clears it for the thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

struct ErrorRecord {
    std::string source;      // who reported it, e.g. "ODBC 42S02"
    std::string description; // what went wrong
};

// Replaces the thread's error object.
void SetThreadErrorInfo(std::vector<ErrorRecord> records);
// Takes the thread's error object; none when nothing was left since the last take.
[[nodiscard]] std::optional<std::vector<ErrorRecord>> TakeThreadErrorInfo();
void ClearThreadErrorInfo();

} // namespace platform
