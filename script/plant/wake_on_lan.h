// Wake-on-LAN: the magic packet (six 0xFF bytes, then the MAC address 16
// times) sent as UDP datagrams to the broadcast address of the target's
// subnet.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

using MacAddress = std::array<std::uint8_t, 6>;

inline constexpr std::size_t kMagicPacketSize = 102;
inline constexpr std::uint16_t kWakeOnLanDefaultPort = 80;

// "00:11:22:33:44:55" or "00-11-22-33-44-55" (one separator throughout, one
// or two hex digits a group); none otherwise.
[[nodiscard]] std::optional<MacAddress> ParseMacAddress(const std::string& text);
[[nodiscard]] std::array<std::uint8_t, kMagicPacketSize> MakeMagicPacket(const MacAddress& mac);

// Where the packets of a host text host[:port][/mask] go.
struct WakeOnLanTarget {
    std::uint32_t address = 0; // first octet highest
    std::uint16_t port = kWakeOnLanDefaultPort;
    std::optional<std::uint32_t> mask;
};
// The mask as a prefix length (0 to 32) or dotted; the host dotted or a
// name (resolved through the resolver). Dotted octets are decimal, 0 to 255.
// None for a host that cannot be resolved, an octet, prefix or port out of
// range.
[[nodiscard]] std::optional<WakeOnLanTarget> ParseWakeOnLanTarget(const std::string& text);

// Sends the packet from a free local port: three times to the subnet's
// broadcast address with a mask, else once to each broadcast address of
// the prefixes 30 down to 8 (23 datagrams). TRUE when at least one left.
bool WakeOnLan(const std::string& host, const std::string& mac);
