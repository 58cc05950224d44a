// The 24-byte header every VEZO-API-12 message starts with, and the words
// the library's operations share. Numbers are big-endian on the wire and in
// host order in memory until a converter turns them (vezo_api.h).
#pragma once

#include <cstdint>

struct __attribute__((packed)) VezoApiHeader {
    std::uint32_t code;
    // The application's reference of the request or connection; the client
    // uses the low 32 bits (its slot number, or all ones for none).
    std::uint64_t reference;
    // 0 in every message we build; all ones in the error indications.
    std::uint64_t secondReference;
    // The whole message's length, header included.
    std::uint32_t length;
};
static_assert(sizeof(VezoApiHeader) == 24);

inline constexpr std::uint32_t kVezoApiHeaderSize = 24;

enum class VezoApiDirection { ToNetwork, ToHost };
enum class VezoApiOrder { Host, Network };
enum class VezoApiErrorTarget { Application, Vezo };

// The header accessors, on a header in host order.
inline void VezoApiSetCode(VezoApiHeader& header, std::uint32_t code) {
    header.code = code;
}
inline void VezoApiSetReference(VezoApiHeader& header, std::uint64_t reference) {
    header.reference = reference;
}
inline void VezoApiSetSecondReference(VezoApiHeader& header, std::uint64_t reference) {
    header.secondReference = reference;
}
// The client's form: a 32-bit slot number (or -1), the high half 0.
inline void VezoApiSetReference32(VezoApiHeader& header, std::int32_t reference) {
    header.reference = static_cast<std::uint32_t>(reference);
}
[[nodiscard]] inline std::int32_t VezoApiGetReference32(const VezoApiHeader& header) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(header.reference));
}
