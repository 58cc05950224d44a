/*
 * Converts bytes to hexadecimal text and back, a digit at a time, and keeps nothing between calls.
 */
#include "base/hex_codec.h"

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

char HexDigitChar(unsigned value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // The mask lets EncodeHex pass a whole byte for the second digit: 0xA7 gives "A", then "7".
    return kDigits[value & 0x0F];
}

std::string EncodeHex(std::string_view bytes) {
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        hex += HexDigitChar(b >> 4);
        hex += HexDigitChar(b);
    }
    return hex;
}

bool DecodeHex(std::string_view digits, std::string& bytes) {
    // Emptied before the digits are read, so `digits` must not be a view into `bytes`.
    bytes.clear();
    if (digits.size() % 2 != 0) {
        return false;
    }
    bytes.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int high = HexDigitValue(digits[i]);
        const int low = HexDigitValue(digits[i + 1]);
        if (high < 0 || low < 0) {
            // Drops what was decoded so far: "41G0" leaves nothing, not "A".
            bytes.clear();
            return false;
        }
        bytes += static_cast<char>(high * 16 + low);
    }
    return true;
}
