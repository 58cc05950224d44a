// Who may reach what this process offers on the machine itself: the user
// behind a local socket connection, and the one rule for the run-time
// folder in which the pipes, the command socket and the trace pipe live.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/result.h"

namespace platform {

// The user behind the other end of a local connection (SO_PEERCRED), as the
// kernel saw it connect.
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// The peer of a connected Unix socket; none for any other descriptor.
[[nodiscard]] std::optional<PeerCredentials> ReadPeerCredentials(int socket);

// What the run-time folder must be.
struct RuntimeFolderRule {
    mode_t mode = 0750;
    // The group that gets the folder, when one is set.
    std::optional<gid_t> group;
};

// Creates `folder` (and missing parents) with the rule's mode, or checks one
// that exists: it must be a real directory (no link), belong to this
// process's user or to root, and not be writable by others, since a socket
// placed there could be replaced by someone else's. A folder of ours then
// gets exactly the rule's group and mode; root's is taken as it is. On
// failure errno tells the cause (EPERM for a folder that is refused).
[[nodiscard]] Status PrepareRuntimeFolder(const std::string& folder,
                                          const RuntimeFolderRule& rule = {});

} // namespace platform
