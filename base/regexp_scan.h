// Inside CRegExp: the scans that run over a whole text before and between
// the matcher's tries (its length, a literal every match holds, the
// widening of plain ASCII), eight or sixteen units at a time where the
// processor has SSE2 and unit by unit elsewhere.
#pragma once

#include <cstddef>
#include <string_view>

namespace regexp {

// The units of a 0-terminated UTF-16 text before its 0.
[[nodiscard]] std::size_t TextLength(const char16_t* text);

// The first place in [from, end) where the `length` units of `literal`
// start and end before `end`, or null. Units `first` and `second` of the
// literal (the rarest ones) pick the places worth comparing in full.
[[nodiscard]] const char16_t* FindLiteral(const char16_t* from, const char16_t* end,
                                          const char16_t* literal, std::size_t length,
                                          std::size_t first, std::size_t second);

// Widens `text` into `units` (room for text.size() units) while it is plain
// ASCII; false at the first byte above 0x7F (then `units` holds a part).
[[nodiscard]] bool WidenAscii(std::string_view text, char16_t* units);

} // namespace regexp
