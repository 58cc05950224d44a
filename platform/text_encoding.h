// Conversions between the texts inside the programs (UTF-8 in std::string)
// and the encodings of files and wire formats: UTF-16LE where a file format
// has it, Windows-1252 where peers read bytes of a fixed code set.
// Malformed input never fails: a broken UTF-8 sequence or a lone surrogate
// becomes U+FFFD, a character Windows-1252 lacks becomes the replacement byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes the code point at `pos` and moves `pos` behind it.
[[nodiscard]] char32_t DecodeUtf8(std::string_view text, std::size_t& pos);
void AppendUtf8(std::string& out, char32_t codePoint);
// Number of code points (what a user or a peer counts as characters).
[[nodiscard]] std::size_t Utf8Length(std::string_view text);

[[nodiscard]] std::u16string Utf8ToUtf16(std::string_view text);
[[nodiscard]] std::string Utf16ToUtf8(std::u16string_view text);

// Windows-1252 byte to Unicode and back; the five unassigned bytes map to the
// C1 controls of the same value, as the Windows conversion does.
[[nodiscard]] char32_t Windows1252ToUnicode(unsigned char byte);
// The byte for `codePoint`, or -1 when Windows-1252 has no such character.
[[nodiscard]] int UnicodeToWindows1252(char32_t codePoint);

[[nodiscard]] std::string Windows1252ToUtf8(std::string_view bytes);
[[nodiscard]] std::string Utf8ToWindows1252(std::string_view text, char replacement = '?');

} // namespace platform
