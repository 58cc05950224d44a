#include "base/system.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// The unified cgroup path of the process ("0::/system.slice/x.service").
std::string ReadOwnCgroup() {
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("0::")) {
            return line.substr(3);
        }
    }
    return {};
}

bool HasControllingTerminal() {
    const int fd = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

} // namespace

bool IsRunningAsSystem() {
    // systemd gives every unit it starts an invocation id; units of a user's
    // own manager live below its "user@UID.service".
    const char* invocation = std::getenv("INVOCATION_ID");
    if (invocation != nullptr && *invocation != '\0') {
        const std::string cgroup = ReadOwnCgroup();
        if (!cgroup.empty() && cgroup.find("/user@") == std::string::npos) {
            return true;
        }
    }
    return ::geteuid() == 0 && !HasControllingTerminal();
}
