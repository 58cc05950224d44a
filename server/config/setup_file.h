// How the setup finds its settings file before it reads: the settings
// reader gives defaults for a missing or unreadable file without a word,
// so the setup looks first and leaves a trace line.
#pragma once

#include <string>

enum class SettingsFileState { Readable, Missing, Unreadable };

[[nodiscard]] SettingsFileState ExamineSettingsFile(const std::string& path);
// Traces "routine: ..." when the file is missing or unreadable; true then.
bool TraceUnusableSettingsFile(const char* routine, const std::string& path);
