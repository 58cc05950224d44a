// The system log (syslog; journald reads it): each entry is one datagram of
// facility "user" to the log's socket, "<PRI>IDENT[PID]: TEXT". The socket
// is /dev/log unless set otherwise; tests point it at a socket of their own.
// Entries that cannot be delivered (no log daemon) are dropped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

enum class SystemLogPriority : int { Error = 3, Warning = 4, Notice = 5, Information = 6 };

void SetSystemLogPath(std::string_view path);
[[nodiscard]] std::string GetSystemLogPath();

// Line breaks inside the text become blanks. False when not delivered.
bool WriteSystemLog(SystemLogPriority priority, std::string_view ident, std::string_view text);

// Async-signal-safe: sends a message already composed as above.
bool SendSystemLogMessage(const char* message, std::size_t length) noexcept;

} // namespace platform
