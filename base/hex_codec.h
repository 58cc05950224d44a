// Bytes as hexadecimal digits and back, the form of SMS PDUs, UCP message
// fields, modem UCS-2 texts, percent and backslash escapes. Written in
// upper case, read in either case. The decoder takes all or nothing: an
// odd count or one character that is no digit fails the whole text.
#pragma once

#include <string>
#include <string_view>

// 0 to 15 for a hexadecimal digit of either case, -1 for any other character.
[[nodiscard]] int HexDigitValue(char c);
// The upper-case digit of the low four bits of `value`.
[[nodiscard]] char HexDigitChar(unsigned value);
// Two upper-case digits a byte.
[[nodiscard]] std::string EncodeHex(std::string_view bytes);
// False (and `bytes` empty) for an odd count of digits or a non-digit.
[[nodiscard]] bool DecodeHex(std::string_view digits, std::string& bytes);
