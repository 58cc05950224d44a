// A message the simulated controller recorded, read back into libcapi20's
// parsed form for a test to look at, and the text of a CAPI struct in it.
#pragma once

#include <capi20.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace capitest {

// The parsed fields point into a copy of the bytes kept until the next call.
inline _cmsg ParseCapiMessage(std::vector<std::uint8_t> bytes) {
    static std::vector<std::uint8_t> keep;
    keep = std::move(bytes);
    keep.resize(keep.size() + 256, 0); // the parser reads the optional fields past the end
    _cmsg m;
    std::memset(&m, 0, sizeof m);
    capi_message2cmsg(&m, keep.data());
    return m;
}

// A struct is a length byte and its bytes; an absent one reads empty.
inline std::string CapiStructText(const unsigned char* s) {
    return s == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(s + 1), s[0]);
}

} // namespace capitest
