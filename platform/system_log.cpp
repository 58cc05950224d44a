// The socket path is kept in a fixed, constant-initialised buffer so that a
// signal handler can read it without a lock.
#include "platform/system_log.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/unique_fd.h"

namespace platform {
namespace {

constexpr std::size_t kPathCapacity = sizeof(sockaddr_un::sun_path);
// Datagrams above this size may be refused by the log daemon.
constexpr std::size_t kMaxMessage = 8192;

struct SystemLogState {
    std::mutex mutex;
    char path[kPathCapacity] = "/dev/log";
};

constinit SystemLogState g_systemLog{};

} // namespace

void SetSystemLogPath(std::string_view path) {
    std::lock_guard lock(g_systemLog.mutex);
    const std::size_t length = std::min(path.size(), kPathCapacity - 1);
    std::memcpy(g_systemLog.path, path.data(), length);
    g_systemLog.path[length] = '\0';
}

std::string GetSystemLogPath() {
    std::lock_guard lock(g_systemLog.mutex);
    return g_systemLog.path;
}

bool SendSystemLogMessage(const char* message, std::size_t length) noexcept {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    for (std::size_t i = 0; i + 1 < kPathCapacity && g_systemLog.path[i] != '\0'; ++i)
        address.sun_path[i] = g_systemLog.path[i];
    if (address.sun_path[0] == '\0')
        return false;
    const UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return false;
    const ssize_t sent = ::sendto(fd.Get(), message, std::min(length, kMaxMessage), MSG_DONTWAIT,
                                  reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    return sent >= 0;
}

bool WriteSystemLog(SystemLogPriority priority, std::string_view ident, std::string_view text) {
    std::string message = "<" + std::to_string(8 + static_cast<int>(priority)) + ">";
    message += ident;
    message += "[" + std::to_string(::getpid()) + "]: ";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    for (char c : text)
        message += (c == '\n' || c == '\r') ? ' ' : c;
    std::lock_guard lock(g_systemLog.mutex);
    return SendSystemLogMessage(message.data(), message.size());
}

} // namespace platform
