// Conversions between the texts inside the programs (UTF-8 in std::string)
// and the encodings of files and wire formats: UTF-16LE where a file format
// has it, Windows-1252 where peers read bytes of a fixed code set.
// Malformed input never fails: a broken UTF-8 sequence or a lone surrogate
// becomes U+FFFD, a character Windows-1252 lacks becomes the replacement byte.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// How much of a malformed sequence (a short or overlong one, an encoded
// surrogate) one U+FFFD stands for: the lead byte and the continuation
// bytes that followed it, or the lead byte alone (a peer that counts
// every such byte as a character of its own).
enum class MalformedUtf8 { kWholeSequence, kEachByte };

// Decodes the code point at `pos` and moves `pos` behind it.
[[nodiscard]] char32_t DecodeUtf8(std::string_view text, std::size_t& pos,
                                  MalformedUtf8 malformed = MalformedUtf8::kWholeSequence);
void AppendUtf8(std::string& out, char32_t codePoint);
// Number of code points (what a user or a peer counts as characters).
[[nodiscard]] std::size_t Utf8Length(std::string_view text);

[[nodiscard]] std::u16string Utf8ToUtf16(std::string_view text);
// Decodes the code point at `pos` (a surrogate pair as one) and moves `pos`
// behind it; a lone surrogate comes back as it is, for the caller to judge.
[[nodiscard]] char32_t DecodeUtf16(std::u16string_view text, std::size_t& pos);
[[nodiscard]] std::string Utf16ToUtf8(std::u16string_view text);
// For peers whose text must be whole: nothing for a lone surrogate.
[[nodiscard]] std::optional<std::string> Utf16ToUtf8Strict(std::u16string_view text);
// A code point beyond U+FFFF as its two surrogates, any other as one unit.
void AppendUtf16(std::u16string& out, char32_t codePoint);

// Windows-1252 byte to Unicode and back; the five unassigned bytes map to the
// C1 controls of the same value, as the Windows conversion does.
[[nodiscard]] char32_t Windows1252ToUnicode(unsigned char byte);
// The byte for `codePoint`, or -1 when Windows-1252 has no such character.
[[nodiscard]] int UnicodeToWindows1252(char32_t codePoint);

[[nodiscard]] std::string Windows1252ToUtf8(std::string_view bytes);
[[nodiscard]] std::string Utf8ToWindows1252(std::string_view text, char replacement = '?');

} // namespace platform
