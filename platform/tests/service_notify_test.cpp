#include "platform/service_notify.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/temp_folder.h"
#include "platform/unique_fd.h"

namespace {

// The service manager's end: a datagram socket at a path or an abstract name.
class NotifySocket {
public:
    explicit NotifySocket(const std::string& address) {
        m_fd.Reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_un name{};
        name.sun_family = AF_UNIX;
        std::memcpy(name.sun_path, address.data(), address.size());
        socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
        if (address[0] == '@') {
            name.sun_path[0] = '\0';
        } else {
            length += 1;
        }
        m_bound = ::bind(m_fd.Get(), reinterpret_cast<sockaddr*>(&name), length) == 0;
    }
    [[nodiscard]] bool IsBound() const { return m_bound; }
    std::optional<std::string> Next(int waitMs = 1000) {
        pollfd p{m_fd.Get(), POLLIN, 0};
        if (::poll(&p, 1, waitMs) != 1) {
            return std::nullopt;
        }
        char buffer[4096];
        const ssize_t got = ::recv(m_fd.Get(), buffer, sizeof buffer, 0);
        return got < 0
                   ? std::nullopt
                   : std::optional<std::string>(std::string(buffer, static_cast<std::size_t>(got)));
    }

private:
    platform::UniqueFd m_fd;
    bool m_bound = false;
};

TEST(ServiceNotifier, SendsTheStatesToThePathTheManagerNamed) {
    TempFolder folder;
    NotifySocket manager(folder.Path("notify"));
    ASSERT_TRUE(manager.IsBound());
    ScopedEnvironmentVariable socket("NOTIFY_SOCKET", folder.Path("notify"));
    ScopedEnvironmentVariable watchdog("WATCHDOG_USEC", "2000000");
    ScopedEnvironmentVariable pid("WATCHDOG_PID", std::to_string(::getpid()));

    platform::ServiceNotifier notifier;
    ASSERT_TRUE(notifier.IsEnabled());
    EXPECT_TRUE(notifier.NotifyStatus("Systemstart\r\n6.3"));
    EXPECT_EQ(manager.Next(), "STATUS=Systemstart  6.3");
    EXPECT_FALSE(notifier.NotifyStatus("Systemstart\r\n6.3")); // unchanged: not sent again
    EXPECT_TRUE(notifier.NotifyReady());
    EXPECT_EQ(manager.Next(), "READY=1");

    EXPECT_EQ(notifier.GetWatchdogInterval(), std::chrono::milliseconds(2000));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(notifier.PingWatchdogIfDue(start));
    EXPECT_EQ(manager.Next(), "WATCHDOG=1");
    EXPECT_FALSE(notifier.PingWatchdogIfDue(start + std::chrono::milliseconds(999)));
    EXPECT_TRUE(notifier.PingWatchdogIfDue(start + std::chrono::milliseconds(1000)));
    EXPECT_EQ(manager.Next(), "WATCHDOG=1");

    EXPECT_TRUE(notifier.NotifyStopping());
    EXPECT_EQ(manager.Next(), "STOPPING=1");
}

TEST(ServiceNotifier, ReachesAnAbstractSocket) {
    const std::string name = "@moltrane-notify-test-" + std::to_string(::getpid());
    NotifySocket manager(name);
    ASSERT_TRUE(manager.IsBound());
    ScopedEnvironmentVariable socket("NOTIFY_SOCKET", name);
    platform::ServiceNotifier notifier;
    EXPECT_TRUE(notifier.NotifyReady());
    EXPECT_EQ(manager.Next(), "READY=1");
}

TEST(ServiceNotifier, StartedByHandItSendsNothing) {
    ScopedEnvironmentVariable socket("NOTIFY_SOCKET");
    socket.Unset();
    ScopedEnvironmentVariable watchdog("WATCHDOG_USEC", "1000000");
    ScopedEnvironmentVariable pid("WATCHDOG_PID", "1"); // another process's interval
    platform::ServiceNotifier notifier;
    EXPECT_FALSE(notifier.IsEnabled());
    EXPECT_FALSE(notifier.NotifyReady());
    EXPECT_EQ(notifier.GetWatchdogInterval().count(), 0);
    EXPECT_FALSE(notifier.PingWatchdogIfDue(std::chrono::steady_clock::now()));
}

} // namespace
