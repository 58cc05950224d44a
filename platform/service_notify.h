// The service manager's notification socket: a unit of Type=notify tells
// systemd that start-up is done ("READY=1"), what it is doing
// ("STATUS=..."), that it is ending ("STOPPING=1") and that it is still
// alive ("WATCHDOG=1"). Each message is one datagram to the socket that
// NOTIFY_SOCKET names (a path, or "@" for the abstract namespace); without
// that variable, as when started by hand, nothing is sent.
//
// The watchdog interval comes from WATCHDOG_USEC, for this process only
// when WATCHDOG_PID is missing or names it; pings are due at half of it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace platform {

class ServiceNotifier {
public:
    // Reads the environment once.
    ServiceNotifier();
    ServiceNotifier(const ServiceNotifier&) = delete;
    ServiceNotifier& operator=(const ServiceNotifier&) = delete;

    // True when a notification socket was named.
    [[nodiscard]] bool IsEnabled() const { return !m_address.empty(); }
    // One message of "KEY=VALUE" lines; false when it was not delivered
    // (no socket named, or the manager did not take it).
    bool Notify(std::string_view state);

    bool NotifyReady() { return Notify("READY=1"); }
    bool NotifyStopping() { return Notify("STOPPING=1"); }
    // Line breaks inside the text become blanks; a text equal to the last
    // one sent is not sent again.
    bool NotifyStatus(std::string_view text);

    // Zero when the manager watches nothing.
    [[nodiscard]] std::chrono::milliseconds GetWatchdogInterval() const { return m_watchdog; }
    // Sends "WATCHDOG=1" when half the interval has passed since the last
    // ping (at once the first time); true when one was sent.
    bool PingWatchdogIfDue(std::chrono::steady_clock::time_point now);

private:
    std::string m_address;
    UniqueFd m_socket;
    std::string m_lastStatus;
    std::chrono::milliseconds m_watchdog{0};
    bool m_pinged = false;
    std::chrono::steady_clock::time_point m_lastPing{};
};

} // namespace platform
