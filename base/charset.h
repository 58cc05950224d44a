// Byte conversions between the code sets of devices and files that do not
// speak Windows-1252: the German 7-bit set of the paging interface, the GSM
// alphabet of the modems and the IBM-PC set of message files.
//
// Windows-1252 (set 0) is the hub: every conversion between two different
// sets goes through it. Conversions work on byte counts, never on
// terminated strings, because the GSM code of "@" is the byte 0.
// The texts inside the programs are UTF-8; they enter and leave the hub
// through the UTF-8 forms at the end of this header.
#pragma once

#include <string>
#include <string_view>

enum CharsetNumber : int {
    CHARSET_ANSI = 0,  // Windows (ANSI): Windows-1252
    CHARSET_IBMPC = 1, // IBM-PC (MS-DOS): code page 437
    CHARSET_DIN = 2,   // DIN 66003, German reference version
    CHARSET_GSM = 3,   // GSM 03.38 default alphabet, one code per byte
};

// The names the setup offers for a destination's "CharSet", in set order.
inline constexpr const char* kCharsetNames[] = {"Windows (ANSI)", "IBM-PC (MS-DOS)",
                                                "DIN (DIN 66003)"};

// One byte from `sourceSet` to `targetSet`. The same set on both sides, or a
// set number outside 0 to 3, leaves the byte unchanged.
[[nodiscard]] unsigned char ConvertCharsetChar(int sourceSet, int targetSet, unsigned char byte);

// Every byte of `text` converted; the result may hold 0 bytes (GSM "@") and
// its length counts them. GSM input also reads the extension table's escape
// sequences (0x1B and a code) as their characters.
[[nodiscard]] std::string ConvertCharsetString(int sourceSet, int targetSet, std::string_view text);

// A UTF-8 text in `targetSet`: first into Windows-1252 (characters it lacks
// become "?"), then on from the hub.
[[nodiscard]] std::string ConvertUtf8ToCharset(int targetSet, std::string_view text);
// Bytes of `sourceSet` as a UTF-8 text, through Windows-1252.
[[nodiscard]] std::string ConvertCharsetToUtf8(int sourceSet, std::string_view bytes);
