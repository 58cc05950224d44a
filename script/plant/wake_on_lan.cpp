/*
 * Turns a host text and a MAC text into a magic packet and sends it as UDP broadcasts. WakeOnLan
 * parses both texts before it opens a socket, so a text that cannot be read sends nothing.
 * ParseWakeOnLanTarget takes the mask off the end, then the port, and reads what is left as the
 * host. Addresses and masks are 32-bit numbers with the first octet highest, so a broadcast
 * address is the address ORed with the inverted mask; DottedText turns it back into text for the
 * socket.
 */
#include "script/plant/wake_on_lan.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>

#include "base/regexp.h"
#include "base/socket_client.h"
#include "base/text.h"

namespace {

constexpr const char* kDotted = "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$";

// Four decimal octets of a text matching kDotted; none when one is above
// 255 (a long run of digits reads as the 32-bit limit). Leading zeros do
// not make an octet octal.
std::optional<std::uint32_t> DottedValue(CRegExp& dotted) {
    // Shifts the octets in from the right: 10, 1, 2 and 3 give 0x0A010203. The caller must have
    // matched `dotted` already, since only its groups are read here.
    std::uint32_t value = 0;
    for (int group = 1; group <= 4; ++group) {
        const std::string digits = dotted.GetSubMatch(group);
        const std::int32_t octet = TextToLong(digits, 10);
        if (octet < 0 || octet > 255) {
            return std::nullopt;
        }
        value = (value << 8) | static_cast<std::uint32_t>(octet);
    }
    return value;
}

std::optional<std::uint32_t> Resolve(const std::string& host) {
    addrinfo hints{};
    // Asking for IPv4 alone is what makes the cast of the result to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 ||
        found == nullptr) {
        return std::nullopt;
    }
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    // The first result is used. It arrives in network byte order and is swapped here so that it
    // can be combined with PrefixMask.
    const std::uint32_t value = ntohl(address->sin_addr.s_addr);
    freeaddrinfo(found);
    return value;
}

std::string DottedText(std::uint32_t address) {
    // The longest dotted text has 15 characters, which leaves one for the terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF,
                  (address >> 8) & 0xFF, address & 0xFF);
    return text;
}

std::uint32_t PrefixMask(int length) {
    // A length of 24 gives 0xFFFFFF00. Length 0 needs its own case because shifting a 32-bit value
    // by 32 is undefined.
    return length == 0 ? 0 : ~std::uint32_t{0} << (32 - length);
}

} // namespace

std::optional<MacAddress> ParseMacAddress(const std::string& text) {
    // One pattern for each separator, so a text that mixes colons and dashes matches neither and
    // gives none.
    for (const char* pattern :
         {"^([0-9a-fA-F]+):([0-9a-fA-F]+):([0-9a-fA-F]+):([0-9a-fA-F]+):([0-9a-fA-F]+):([0-9a-fA-"
          "F]+)$",
          "^([0-9a-fA-F]+)-([0-9a-fA-F]+)-([0-9a-fA-F]+)-([0-9a-fA-F]+)-([0-9a-fA-F]+)-([0-9a-fA-"
          "F]+)$"}) {
        CRegExp expression(pattern);
        if (!expression.Match(text)) {
            continue;
        }
        MacAddress mac{};
        for (int group = 1; group <= 6; ++group) {
            const std::string digits = expression.GetSubMatch(group);
            // More digits than a byte holds would wake some other card.
            if (digits.size() > 2) {
                return std::nullopt;
            }
            mac[static_cast<std::size_t>(group - 1)] =
                static_cast<std::uint8_t>(TextToLong(digits, 16));
        }
        return mac;
    }
    return std::nullopt;
}

std::array<std::uint8_t, kMagicPacketSize> MakeMagicPacket(const MacAddress& mac) {
    std::array<std::uint8_t, kMagicPacketSize> packet{};
    for (std::size_t i = 0; i < 6; ++i) {
        packet[i] = 0xFF;
    }
    // Starts at 6, after the 0xFF bytes: index 6 takes mac[0] and index 101 takes mac[5], which
    // makes 96 bytes or 16 copies.
    for (std::size_t i = 6; i < kMagicPacketSize; ++i) {
        packet[i] = mac[(i - 6) % 6];
    }
    return packet;
}

std::optional<WakeOnLanTarget> ParseWakeOnLanTarget(const std::string& text) {
    WakeOnLanTarget target;
    std::string host = text;
    CRegExp slash("^(.+)/(.+)$");
    // The mask must come off before the port: in "pc7:9/24" the colon pattern would otherwise read
    // "9/24" as the port.
    if (slash.Match(host)) {
        const std::string maskText = slash.GetSubMatch(2);
        host = slash.GetSubMatch(1);
        CRegExp dotted(kDotted);
        if (IsDigitsOnly(maskText.c_str())) {
            const std::int32_t length = TextToLong(maskText, 10);
            if (length > 32) {
                return std::nullopt;
            }
            target.mask = PrefixMask(length);
        } else if (dotted.Match(maskText)) {
            target.mask = DottedValue(dotted);
            if (!target.mask) {
                return std::nullopt;
            }
        }
    }
    CRegExp colon("^(.+):(.+)$");
    if (colon.Match(host)) {
        const std::int32_t port = TextToLong(colon.GetSubMatch(2), 0);
        if (port < 1 || port > 65535) {
            return std::nullopt;
        }
        target.port = static_cast<std::uint16_t>(port);
        host = colon.GetSubMatch(1);
    }
    CRegExp dotted(kDotted);
    // Only a text that is not in dotted form goes to the resolver. A dotted one with an octet
    // above 255 fails at once instead of being looked up as a name.
    const auto address = dotted.Match(host) ? DottedValue(dotted) : Resolve(host);
    if (!address) {
        return std::nullopt;
    }
    target.address = *address;
    return target;
}

bool WakeOnLan(const std::string& host, const std::string& macText) {
    const auto target = ParseWakeOnLanTarget(host);
    const auto mac = ParseMacAddress(macText);
    if (!target || !mac) {
        return false;
    }
    const auto packet = MakeMagicPacket(*mac);
    CSocketClient socket;
    socket.SetProtocol(CSocketClient::kProtocolUdp);
    // A free local port: the destination port may be busy or privileged.
    if (!socket.Connect("0.0.0.0", 0, 10000) || !socket.EnableBroadcast()) {
        return false;
    }
    bool sent = false;
    const auto send = [&](std::uint32_t destination) {
        // SendTo stands before `sent` so that it runs for each destination; the other way round,
        // the first success would skip the rest.
        sent = socket.SendTo(DottedText(destination), target->port, packet.data(), packet.size()) ||
               sent;
    };
    if (target->mask) {
        // Sets the host bits: 0x0A010214 with the mask 0xFFFFFF00 gives 0x0A0102FF.
        const std::uint32_t broadcast = target->address | ~*target->mask;
        for (int i = 0; i < 3; ++i) {
            send(broadcast);
        }
    } else {
        // Without a mask the subnet size is unknown, so each likely one is tried. Neighbouring
        // lengths can give the same address: one ending in 20 gives 23 for both /30 and /29.
        for (int length = 30; length >= 8; --length) {
            send(target->address | ~PrefixMask(length));
        }
    }
    (void)socket.Close();
    return sent;
}
