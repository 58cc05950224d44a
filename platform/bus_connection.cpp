// The bus connection over sd-bus: choosing the bus, opening it with bounded
// waits, and the pieces a caller's loop needs to drive it.
#include "platform/bus_connection.h"

#include <grp.h>
#include <poll.h>
#include <unistd.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace platform {

namespace {

// What Close waits at most for the bus to take the queued messages.
constexpr int kCloseFlushMs = 500;

std::string ErrorText(const char* what, int result) {
    return std::string("BusConnection: ") + what + ": " + std::strerror(-result);
}

bool EqualsIgnoringCase(std::string_view text, std::string_view word) {
    if (text.size() != word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != word[i]) {
            return false;
        }
    }
    return true;
}

bool IsGroup(const char* name, gid_t gid) {
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(16384);
    return ::getgrnam_r(name, &entry, buffer.data(), buffer.size(), &found) == 0 &&
           found != nullptr && found->gr_gid == gid;
}

} // namespace

bool IsSenderOwnUserOrGroup(sd_bus_message* message, const char* groupName) {
    sd_bus_creds* creds = nullptr;
    if (sd_bus_query_sender_creds(
            message, SD_BUS_CREDS_EUID | SD_BUS_CREDS_EGID | SD_BUS_CREDS_SUPPLEMENTARY_GIDS,
            &creds) < 0) {
        return false;
    }
    bool allowed = false;
    uid_t uid = 0;
    if (sd_bus_creds_get_euid(creds, &uid) >= 0 && uid == ::geteuid()) {
        allowed = true;
    }
    gid_t gid = 0;
    if (!allowed && sd_bus_creds_get_egid(creds, &gid) >= 0 && IsGroup(groupName, gid)) {
        allowed = true;
    }
    const gid_t* groups = nullptr;
    const int count = allowed ? 0 : sd_bus_creds_get_supplementary_gids(creds, &groups);
    for (int i = 0; i < count && !allowed; ++i) {
        allowed = IsGroup(groupName, groups[i]);
    }
    sd_bus_creds_unref(creds);
    return allowed;
}

std::string BusLocation::Describe() const {
    switch (kind) {
    case BusKind::System:
        return "system bus";
    case BusKind::Session:
        return "session bus";
    case BusKind::Address:
        break;
    }
    return address;
}

BusLocation ParseBusChoice(std::string_view text) {
    if (EqualsIgnoringCase(text, "system")) {
        return {BusKind::System, {}};
    }
    if (EqualsIgnoringCase(text, "session")) {
        return {BusKind::Session, {}};
    }
    return {BusKind::Address, std::string(text)};
}

BusLocation ChooseBus(std::string_view setting, bool systemService) {
    if (!setting.empty()) {
        return ParseBusChoice(setting);
    }
    if (const char* variable = std::getenv("MOLTRANE_BUS"); variable != nullptr && *variable) {
        return ParseBusChoice(variable);
    }
    return {systemService ? BusKind::System : BusKind::Session, {}};
}

BusConnection::BusConnection(BusConnection&& other) noexcept
    : m_bus(std::exchange(other.m_bus, nullptr)), m_uniqueName(std::move(other.m_uniqueName)) {}

BusConnection& BusConnection::operator=(BusConnection&& other) noexcept {
    if (this != &other) {
        Close();
        m_bus = std::exchange(other.m_bus, nullptr);
        m_uniqueName = std::move(other.m_uniqueName);
    }
    return *this;
}

Result<BusConnection> BusConnection::Open(const BusLocation& location,
                                          std::chrono::milliseconds callTimeout) {
    const auto timeoutUs = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(callTimeout).count());
    sd_bus* bus = nullptr;
    int result = sd_bus_new(&bus);
    if (result < 0) {
        return Error{ErrorText("sd_bus_new", result)};
    }
    BusConnection connection;
    connection.m_bus = bus;
    // The bound holds from the first call on: the Hello of the start.
    (void)sd_bus_set_method_call_timeout(bus, timeoutUs);
    switch (location.kind) {
    case BusKind::Address:
        result = sd_bus_set_address(bus, location.address.c_str());
        break;
    case BusKind::System: {
        const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        result = sd_bus_set_address(bus, address != nullptr && *address
                                             ? address
                                             : "unix:path=/run/dbus/system_bus_socket");
        break;
    }
    case BusKind::Session: {
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        std::string fallback;
        if (address == nullptr || *address == '\0') {
            const char* runtime = std::getenv("XDG_RUNTIME_DIR");
            if (runtime == nullptr || *runtime == '\0') {
                return Error{"BusConnection: no session bus: neither DBUS_SESSION_BUS_ADDRESS "
                             "nor XDG_RUNTIME_DIR is set"};
            }
            fallback = std::string("unix:path=") + runtime + "/bus";
            address = fallback.c_str();
        }
        result = sd_bus_set_address(bus, address);
        break;
    }
    }
    if (result < 0) {
        return Error{ErrorText(("the address of the " + location.Describe()).c_str(), result)};
    }
    (void)sd_bus_set_bus_client(bus, 1);
    result = sd_bus_start(bus);
    if (result < 0) {
        return Error{ErrorText(("connecting to the " + location.Describe()).c_str(), result)};
    }
    // Waits for the bus's answer to Hello, within the call time-out.
    const char* unique = nullptr;
    result = sd_bus_get_unique_name(bus, &unique);
    if (result < 0 || unique == nullptr) {
        return Error{ErrorText(("registering with the " + location.Describe()).c_str(),
                               result < 0 ? result : -EIO)};
    }
    connection.m_uniqueName = unique;
    return connection;
}

int BusConnection::GetDescriptor() const {
    return m_bus != nullptr ? sd_bus_get_fd(m_bus) : -1;
}

short BusConnection::GetPollEvents() const {
    if (m_bus == nullptr) {
        return 0;
    }
    const int events = sd_bus_get_events(m_bus);
    return events > 0 ? static_cast<short>(events) : 0;
}

int BusConnection::GetTimeoutMs() const {
    if (m_bus == nullptr) {
        return -1;
    }
    std::uint64_t until = 0;
    if (sd_bus_get_timeout(m_bus, &until) < 0 || until == UINT64_MAX) {
        return -1;
    }
    // sd-bus answers an absolute CLOCK_MONOTONIC time in microseconds.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t nowUs = static_cast<std::uint64_t>(now.tv_sec) * 1000000U +
                                static_cast<std::uint64_t>(now.tv_nsec) / 1000U;
    if (until <= nowUs) {
        return 0;
    }
    const std::uint64_t ms = (until - nowUs + 999) / 1000;
    return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

Result<bool> BusConnection::ProcessOne() {
    if (m_bus == nullptr) {
        return Error{"BusConnection: not open"};
    }
    const int result = sd_bus_process(m_bus, nullptr);
    if (result < 0) {
        // -EBUSY: called from inside one of its own callbacks; nothing broke.
        if (result == -EBUSY) {
            return false;
        }
        Close();
        return Error{ErrorText("processing", result)};
    }
    return result > 0;
}

const char* GoneConnectionOf(sd_bus_message* message) {
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0) {
        return nullptr;
    }
    // A unique name that loses its owner is a connection that left.
    if (name[0] != ':' || newOwner[0] != '\0') {
        return nullptr;
    }
    return name;
}

int BusConnection::ProcessUpTo(int maxMessages) {
    int handled = 0;
    while (handled < maxMessages && IsOpen()) {
        Result<bool> result = ProcessOne();
        if (!result || !result.value()) {
            break;
        }
        ++handled;
    }
    return handled;
}

void BusConnection::Wait(std::chrono::milliseconds bound) const {
    if (m_bus == nullptr) {
        return;
    }
    pollfd descriptor{GetDescriptor(), GetPollEvents(), 0};
    int timeout = static_cast<int>(bound.count());
    const int internal = GetTimeoutMs();
    if (internal >= 0 && internal < timeout) {
        timeout = internal;
    }
    (void)::poll(&descriptor, 1, timeout);
}

void BusConnection::Close() {
    if (m_bus == nullptr) {
        return;
    }
    // sd_bus_flush has no bound of its own: flush only a connection whose
    // socket takes data now, so that a stalled bus cannot hold us.
    pollfd descriptor{sd_bus_get_fd(m_bus), POLLOUT, 0};
    const int events = sd_bus_get_events(m_bus);
    if (sd_bus_is_open(m_bus) > 0 && events > 0 && (events & POLLOUT) != 0 &&
        ::poll(&descriptor, 1, kCloseFlushMs) == 1 && (descriptor.revents & POLLOUT) != 0) {
        (void)sd_bus_flush(m_bus);
    }
    sd_bus_close(m_bus);
    sd_bus_unref(m_bus);
    m_bus = nullptr;
    m_uniqueName.clear();
}

} // namespace platform
