/*
 * Sends real wake-up packets over loopback and compares what arrives, then checks the target
 * parser by itself. A receiver binds a free UDP port, the tests write that port into the host
 * text, and after a send they drain the socket and compare destination and payload of each
 * datagram. The port must therefore be known before any host text is built. The parser cases need
 * no receiver and compare address, port and mask as host-order numbers.
 */
#include "script/plant/wake_on_lan.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace {

// What arrived on the test's socket: each datagram with the address it
// was sent to.
struct Datagram {
    // Dotted destination from the packet's control data; stays empty when the kernel attached
    // none.
    std::string to;
    std::vector<std::uint8_t> bytes;
};

// Packets go to loopback only: a socket on a free port of every local
// address, which also hears 127.x broadcasts.
class Receiver {
public:
    Receiver() : m_socket(::socket(AF_INET, SOCK_DGRAM, 0)) {
        // IP_PKTINFO makes the kernel attach the destination address to each datagram. Without it
        // a test could not tell one broadcast address from another.
        const int on = 1;
        ::setsockopt(m_socket.Get(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        socklen_t length = sizeof address;
        // Port 0 in the zeroed address asks the kernel to choose, so getsockname has to follow the
        // bind to learn the number. If either call fails, the port stays 0.
        if (::bind(m_socket.Get(), reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::getsockname(m_socket.Get(), reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            m_port = ntohs(address.sin_port);
        }
    }
    [[nodiscard]] int Port() const { return m_port; }

    // Drains the queue in arrival order without blocking and stops at the first failed receive,
    // normally the empty queue. A later call returns only what came since, so one receiver serves
    // several sends.
    std::vector<Datagram> Take() {
        std::vector<Datagram> got;
        while (true) {
            std::vector<std::uint8_t> buffer(2048);
            iovec part{buffer.data(), buffer.size()};
            alignas(cmsghdr) char control[256];
            // Built anew each round because recvmsg overwrites msg_controllen with the length it
            // used.
            msghdr message{};
            message.msg_iov = &part;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t size = ::recvmsg(m_socket.Get(), &message, MSG_DONTWAIT);
            if (size < 0) {
                return got;
            }
            // Cut to the received size, so that comparing vectors also compares the packet length.
            buffer.resize(static_cast<std::size_t>(size));
            Datagram datagram{"", buffer};
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                    in_pktinfo info{};
                    std::memcpy(&info, CMSG_DATA(c), sizeof info);
                    char text[INET_ADDRSTRLEN];
                    // ipi_addr is the destination in the packet's header, here the broadcast
                    // address itself.
                    datagram.to = ::inet_ntop(AF_INET, &info.ipi_addr, text, sizeof text);
                }
            }
            got.push_back(std::move(datagram));
        }
    }

private:
    platform::UniqueFd m_socket;
    int m_port = 0;
};

// Six 0xFF bytes and sixteen copies of the hardware address: 6 + 16 * 6 = 102 bytes. The accepted
// spellings in the tests, with dashes, lower case or a single-digit group, all stand for this
// address.
std::vector<std::uint8_t> ExpectedPacket() {
    std::vector<std::uint8_t> packet(6, 0xFF);
    for (int i = 0; i < 16; ++i) {
        packet.insert(packet.end(), {0x00, 0x11, 0x22, 0x33, 0x44, 0xAB});
    }
    return packet;
}

TEST(WakeOnLan, WithAMaskThreePacketsGoToTheSubnetBroadcast) {
    Receiver receiver;
    ASSERT_NE(receiver.Port(), 0);
    const std::string port = std::to_string(receiver.Port());
    char hex[8];
    std::snprintf(hex, sizeof hex, "%x", receiver.Port());
    const std::vector<std::string> hosts = {
        "127.0.0.1:" + port + "/8", "127.0.0.1:" + port + "/255.0.0.0", "localhost:" + port + "/8",
        "127.0.0.1:0x" + std::string(hex) + "/8"};
    for (const std::string& host : hosts) {
        SCOPED_TRACE(host);
        ASSERT_TRUE(WakeOnLan(host, "00-11-22-33-44-ab"));
        const auto got = receiver.Take();
        ASSERT_EQ(got.size(), 3u);
        for (const Datagram& datagram : got) {
            EXPECT_EQ(datagram.to, "127.255.255.255");
            EXPECT_EQ(datagram.bytes, ExpectedPacket());
        }
    }
}

TEST(WakeOnLan, WithoutAMaskEveryPrefixFrom30To8GetsOne) {
    Receiver receiver;
    ASSERT_TRUE(WakeOnLan("127.0.0.1:" + std::to_string(receiver.Port()), "0:11:22:33:44:AB"));
    const auto got = receiver.Take();
    std::vector<std::string> expected;
    for (int length = 30; length >= 8; --length) {
        const std::uint32_t broadcast = 0x7F000001u | ~(~0u << (32 - length));
        char text[16];
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", broadcast >> 24, (broadcast >> 16) & 0xFF,
                      (broadcast >> 8) & 0xFF, broadcast & 0xFF);
        expected.push_back(text);
    }
    // 30 down to 8 is 23 prefixes. The size must hold before the loop below, which indexes the
    // expected list by the received count.
    ASSERT_EQ(got.size(), 23u);
    EXPECT_EQ(expected.front(), "127.0.0.3");
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].to, expected[i]);
        EXPECT_EQ(got[i].bytes, ExpectedPacket());
    }
}

TEST(WakeOnLan, BadAddressesAndHostsSendNothing) {
    Receiver receiver;
    const std::string at = "127.0.0.1:" + std::to_string(receiver.Port()) + "/8";
    const std::string good = "00:11:22:33:44:AB";
    // Each row spoils one part and keeps the other valid. Where the host can still carry it, the
    // row uses the receiver's real port, so a packet sent by mistake would be seen.
    const struct {
        std::string host;
        std::string mac;
    } cases[] = {
        {at, "00:11:22:33:44"},     // five groups
        {at, "00:11:22-33:44:AB"},  // mixed separators
        {at, "00:11:22:33:44:1AB"}, // more than a byte
        {at, "00:11:22:33:44:AG"},
        {at, ""},
        {"127.0.0.256:" + std::to_string(receiver.Port()) + "/8", good},
        {"127.0.0.1:" + std::to_string(receiver.Port()) + "/33", good},
        {"127.0.0.1:" + std::to_string(receiver.Port()) + "/255.0.0.256", good},
        {"127.0.0.1:0/8", good},
        {"127.0.0.1:70000/8", good},
        {"127.0.0.1:x/8", good},
        {"no-such-host.invalid:" + std::to_string(receiver.Port()) + "/8", good},
        {"", good},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host + " " + c.mac);
        EXPECT_FALSE(WakeOnLan(c.host, c.mac));
    }
    // One drain after all rows is enough, since a datagram from any of them would still be queued.
    EXPECT_TRUE(receiver.Take().empty());
}

TEST(WakeOnLanTarget, PortsMasksAndDecimalOctets) {
    const struct {
        const char* text;
        std::uint32_t address;
        std::uint16_t port;
        // No mask differs from a mask of 0, which "/0" gives. A mask text such as "abc" leaves the
        // target valid without a mask, whereas "/33" in the test above makes the send fail.
        std::optional<std::uint32_t> mask;
    } cases[] = {
        {"192.168.1.20/24", 0xC0A80114, 80, 0xFFFFFF00},
        {"192.168.1.20:9", 0xC0A80114, 9, std::nullopt},
        {"192.168.1.20:9/255.255.0.0", 0xC0A80114, 9, 0xFFFF0000},
        {"192.168.1.20/16", 0xC0A80114, 80, 0xFFFF0000},
        {"010.000.001.020/0", 0x0A000114, 80, 0},             // decimal, not octal
        {"10.0.0.1/255x0x0x0", 0x0A000001, 80, std::nullopt}, // the dots are literal
        {"10.0.0.1/abc", 0x0A000001, 80, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto target = ParseWakeOnLanTarget(c.text);
        ASSERT_TRUE(target);
        EXPECT_EQ(target->address, c.address);
        EXPECT_EQ(target->port, c.port);
        EXPECT_EQ(target->mask, c.mask);
    }
    // "1x2x3x4" is not a dotted address; it resolves as a name or fails.
    EXPECT_FALSE(ParseWakeOnLanTarget("1x2x3x4.invalid"));
}

} // namespace
