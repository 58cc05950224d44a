// The texts of the Cityruf menu dialogue: the 81-entry table that brings a
// text into the service's 7-bit German set, and the filter of a numeric
// pager's message. Texts come in as UTF-8; a character is compared whole,
// so one above U+00FF never takes the place of a Latin-1 letter.
#pragma once

#include <string>
#include <string_view>

namespace cityruf {

// Table entries by the character's code; a control character and every
// character outside 7-bit ASCII that the table lacks become a blank; the
// rest stays. The result is 7-bit.
[[nodiscard]] std::string ConvertTextToCityrufCharset(std::string_view text);

// The first 15 characters, in which everything but blank, "(", ")", "+",
// "-", ".", "/", the digits and "U" becomes a blank.
[[nodiscard]] std::string NumericMessage(std::string_view text);

} // namespace cityruf
