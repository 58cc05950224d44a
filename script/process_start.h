// EXECUTE's process start: the command line split into words at blanks
// outside double quotes and run without a shell, in the server's working
// folder with its environment; the program is not waited for (it is reaped
// by the platform's child runner once it ends).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Show mode 0: no console, so the standard streams go to /dev/null; every
// other mode keeps the server's own.
inline constexpr std::int32_t kShowHidden = 0;

// The words of a command line: blanks (space, tab) outside double quotes
// separate them, the quotes themselves are dropped ("" is an empty word).
[[nodiscard]] std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// 0 when the program started, else the system's error code (ENOENT, 2, for
// a program that is not there). A first word without "/" is looked for in
// PATH.
[[nodiscard]] std::int32_t ExecuteProcess(const std::string& commandLine, std::int32_t showMode);
