// The control's settings file: "Ostrix.cfg" in the folder of the loaded
// library (section "Settings", key "HandleEvents", default 1). A file that
// could be a trap (not a regular file, too large, writable by others than
// its owner, owned by another user) and a value that is no number keep the
// default; the reason goes to the trace.
#pragma once

#include <string>

inline constexpr const char* kOstrixSettingsFile = "Ostrix.cfg";
// Far above any real settings file; a larger one is not read.
inline constexpr long kOstrixMaxSettingsBytes = 64 * 1024;

// The folder of the library that holds this code, with "Ostrix.cfg".
[[nodiscard]] std::string OstrixSettingsPath();

// "HandleEvents" of the file at `path`: not 0 means subscribe.
[[nodiscard]] bool ReadHandleEvents(const std::string& path);
