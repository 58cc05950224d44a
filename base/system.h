// System, service, shell and socket-security functions: whether the process
// runs as a system service, the state of a systemd service and starting or
// stopping one with a bounded wait, opening or printing a file or address
// through the desktop's association, the per-user, common and program
// folders, and the owner and mode of the local command sockets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

// True when systemd started the process as a system service, or when it
// runs as root without a controlling terminal.
[[nodiscard]] bool IsRunningAsSystem();
