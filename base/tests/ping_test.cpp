// CPing against loopback only. The paths that need a quiet or missing
// network (no reply, unreachable, no ICMP allowed) run in a child process
// inside network and user namespaces of its own, so that no packet leaves
// this machine; they are skipped where the system gives no namespaces.
#include "base/ping.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <net/if.h>
#include <netdb.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "base/host_lookup.h"

namespace {

using Clock = std::chrono::steady_clock;

// Exit code by which the child says that the namespaces could not be set up. A failed check is not
// signalled this way: it ends with code 0 and a text in the pipe.
constexpr int kNoNamespaces = 77;

// The defaults describe a network in which a ping to loopback works; each test changes only the
// condition it is about.
struct PrivateNetwork {
    bool loopbackUp = true;
    bool keepRawSockets = true;      // CAP_NET_RAW inside the namespace
    const char* pingGroupRange = ""; // empty: the namespace's default (none)
    bool ignoreEchoRequests = false;
};

// Opens without O_CREAT because the targets are existing /proc entries, and hands over the text in
// one call, since an id map accepts a single write. A short write counts as a failure.
bool WriteFile(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// Child side: enters fresh user and network namespaces and sets them up;
// an error text when that fails.
std::string EnterPrivateNetwork(const PrivateNetwork& setup, uid_t uid, gid_t gid) {
    // Both flags go together: the new user namespace gives the process full capabilities over the
    // new network namespace, so no root rights are needed outside.
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        return std::string("unshare: ") + std::strerror(errno);
    }
    // An unprivileged process may write gid_map only after setgroups has been denied, so the order
    // matters. A line such as "0 1000 1" maps id 0 inside to id 1000 outside, for one id.
    if (!WriteFile("/proc/self/setgroups", "deny") ||
        !WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        return "cannot map the user";
    }
    if (setup.loopbackUp) {
        // Any internet socket will do here; it only serves as a handle for the interface requests.
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request{};
        std::strcpy(request.ifr_name, "lo");
        if (ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
            return "SIOCGIFFLAGS failed";
        }
        request.ifr_flags |= IFF_UP | IFF_RUNNING;
        if (ioctl(fd, SIOCSIFFLAGS, &request) != 0) {
            return "cannot bring loopback up";
        }
        close(fd);
    }
    // The setting belongs to the namespace of the writing process, so the machine's own network
    // goes on answering.
    if (setup.ignoreEchoRequests && !WriteFile("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1")) {
        return "cannot silence echo replies";
    }
    if (*setup.pingGroupRange != '\0' &&
        !WriteFile("/proc/sys/net/ipv4/ping_group_range", setup.pingGroupRange)) {
        return "cannot set ping_group_range";
    }
    if (!setup.keepRawSockets) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        // Version 3 splits the capabilities into two 32-bit halves, hence two elements.
        // CAP_NET_RAW lies in the first.
        __user_cap_data_struct data[2] = {};
        if (syscall(SYS_capget, &header, data) != 0) {
            return "capget failed";
        }
        // The right has to leave the permitted set too, otherwise the process could make it
        // effective again.
        data[0].effective &= ~(1u << CAP_NET_RAW);
        data[0].permitted &= ~(1u << CAP_NET_RAW);
        if (syscall(SYS_capset, &header, data) != 0) {
            return "cannot drop CAP_NET_RAW";
        }
    }
    return {};
}

// Runs `body` in a child in its own network; its failure text (empty when
// it passed), or nothing when the machine has no namespaces for us.
std::optional<std::string> RunInPrivateNetwork(const PrivateNetwork& setup,
                                               const std::function<std::string()>& body) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return "pipe failed";
    }
    // Read before the child enters its namespace, where the ids show as unmapped until the maps
    // have been written.
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    const pid_t child = fork();
    // Expectations recorded in the child would be lost with it, so the body returns its failures
    // as text and the pipe carries them to the parent.
    if (child == 0) {
        close(fds[0]);
        std::string text = EnterPrivateNetwork(setup, uid, gid);
        const int code = text.empty() ? 0 : kNoNamespaces;
        if (text.empty()) {
            text = body();
        }
        (void)!write(fds[1], text.data(), text.size());
        // _exit skips the exit handlers and stream buffers copied from the parent, which would
        // otherwise run or be printed twice.
        _exit(code);
    }
    // The parent has to give up its own write end; as long as it is open, read would not report
    // the end of the data.
    close(fds[1]);
    std::string text;
    char buffer[256];
    // Reads to the end before waiting: a child with more text than the pipe holds would block
    // while the parent waited for it.
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNoNamespaces) {
        std::printf("no private network: %s\n", text.c_str());
        return std::nullopt;
    }
    // A crash in the body arrives here and becomes a failure text, so it is not mistaken for a
    // passed check.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "child ended abnormally: " + text;
    }
    return text;
}

// A macro instead of a function because GTEST_SKIP returns from the function it stands in, which
// has to be the test body. The do/while makes it a single statement.
#define EXPECT_IN_PRIVATE_NETWORK(setup, body)                                                     \
    do {                                                                                           \
        const auto failure = RunInPrivateNetwork(setup, body);                                     \
        if (!failure) {                                                                            \
            GTEST_SKIP() << "this machine gives no network namespaces";                            \
        }                                                                                          \
        EXPECT_EQ(*failure, "");                                                                   \
    } while (false)

// Empty when the check holds, so results can be joined with "+": an empty sum means that
// everything passed, and otherwise each failed check is listed.
std::string Expect(bool ok, const std::string& what) {
    return ok ? "" : what + "; ";
}

// The steady clock is not moved by changes to the system time, which would distort the waiting
// times measured here.
long ElapsedMs(Clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

} // namespace

TEST(Ping, LoopbackAnswersWithARoundTripTime) {
    CPing ping;
    const float rtt = ping.Ping("127.0.0.1", 1000);
    // A system that allows no ICMP sockets is a property of the machine and not a defect, so the
    // test is skipped.
    if (rtt == CPing::kNotAvailable) {
        GTEST_SKIP() << ping.GetLastErrorText();
    }
    EXPECT_GT(rtt, 0.0f) << ping.GetLastErrorText();
    EXPECT_LT(rtt, 1000.0f);
    EXPECT_EQ(ping.GetLastErrorText(), "");
    // The address is passed in network byte order, hence htonl.
    EXPECT_GT(ping.PingAddress(htonl(INADDR_LOOPBACK), 1000), 0.0f);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    // Asks the resolver first, because a machine without an entry for "localhost" would make the
    // ping fail for a reason outside CPing.
    if (::getaddrinfo("localhost", nullptr, &hints, &found) == 0) {
        ::freeaddrinfo(found);
        EXPECT_GT(ping.Ping("localhost", 1000), 0.0f);
    } else {
        std::cout << "[ SKIPPED  ] \"localhost\" does not resolve on this machine\n";
    }
    EXPECT_EQ(ping.Ping("", 1000), CPing::kBadAddress);
}

TEST(Ping, NamesGoThroughTheHostLookup) {
    // A stand-in resolver answers: an unknown name fails at once, a name it
    // places on loopback is echoed there; no query leaves the machine.
    const ScopedHostLookup lookup(
        [](const std::string& host, const std::string& service, const addrinfo& hints,
           std::vector<ResolvedAddress>& addresses) -> std::optional<int> {
            if (host == "display.invalid") {
                return EAI_NONAME;
            }
            if (host == "panel.example") {
                addresses.push_back(LoopbackAddress(service, hints));
                return 0;
            }
            return std::nullopt;
        });
    CPing ping;
    EXPECT_EQ(ping.Ping("display.invalid", 1000), CPing::kBadAddress);
    const float rtt = ping.Ping("panel.example", 1000);
    if (rtt == CPing::kNotAvailable) {
        GTEST_SKIP() << ping.GetLastErrorText();
    }
    EXPECT_GT(rtt, 0.0f) << ping.GetLastErrorText();
}

TEST(Ping, DatagramSocketsServeWithoutRawSocketRights) {
    PrivateNetwork setup;
    // With raw sockets taken away, only an ICMP datagram socket can still carry the ping.
    setup.keepRawSockets = false;
    // First and last group that may open such sockets. Group 0 is the one the child is mapped to.
    setup.pingGroupRange = "0 0";
    EXPECT_IN_PRIVATE_NETWORK(setup, [] {
        CPing ping;
        const float rtt = ping.Ping("127.0.0.1", 1000);
        return Expect(rtt > 0.0f,
                      "round trip " + std::to_string(rtt) + " " + ping.GetLastErrorText());
    });
}

TEST(Ping, SilentHostGivesNoReplyAfterTheTimeOutAndABitMore) {
    PrivateNetwork setup;
    // Loopback stays up, so the request is sent and simply gets no answer, which differs from an
    // unreachable network.
    setup.ignoreEchoRequests = true;
    EXPECT_IN_PRIVATE_NETWORK(setup, [] {
        CPing ping;
        const auto start = Clock::now();
        const float result = ping.Ping("127.0.0.1", 200);
        // Taken directly after the ping, so that building the texts does not count as waiting
        // time. At least 290 ms are expected for a time-out of 200.
        const long elapsed = ElapsedMs(start);
        return Expect(result == CPing::kNoReply,
                      "result " + std::to_string(result) + " " + ping.GetLastErrorText()) +
               // The upper bound only catches a wait that never ends: a loaded
               // machine may take its time.
               Expect(elapsed >= 290 && elapsed < 10000,
                      "took " + std::to_string(elapsed) + " ms") +
               Expect(ping.GetLastErrorText().find("no reply") != std::string::npos,
                      ping.GetLastErrorText());
    });
}

TEST(Ping, UnreachableNetworkAndUnresolvableNameFailWithTheirCodes) {
    PrivateNetwork setup;
    setup.loopbackUp = false;
    EXPECT_IN_PRIVATE_NETWORK(setup, [] {
        CPing ping;
        const float unreachable = ping.Ping("127.0.0.1", 200);
        // Saved at once, because the following pings use the same object and may replace its error
        // text.
        const std::string unreachableText = ping.GetLastErrorText();
        // Without any network the resolver fails at once.
        const float unresolved = ping.Ping("no-such-host.invalid", 200);
        // 999 exceeds the range of an address byte, so this is no numeric address and has to end
        // with the same code as an unknown name.
        const float malformed = ping.Ping("999.1.2.3", 200);
        return Expect(unreachable == CPing::kFailed,
                      "unreachable " + std::to_string(unreachable) + " " + unreachableText) +
               Expect(unresolved == CPing::kBadAddress,
                      "unresolved " + std::to_string(unresolved)) +
               Expect(malformed == CPing::kBadAddress, "malformed " + std::to_string(malformed));
    });
}

TEST(Ping, WithNeitherSocketKindAllowedEveryPingSaysNotAvailable) {
    PrivateNetwork setup;
    setup.keepRawSockets = false; // and the namespace allows no ICMP datagram sockets
    EXPECT_IN_PRIVATE_NETWORK(setup, [] {
        // Both ways to send are closed here, and the result has to be the code for "not available"
        // and not a time-out or a general failure.
        CPing ping;
        const float result = ping.Ping("127.0.0.1", 200);
        return Expect(result == CPing::kNotAvailable, "result " + std::to_string(result)) +
               Expect(ping.GetLastErrorText().find("ICMP is not available") != std::string::npos,
                      ping.GetLastErrorText());
    });
}
