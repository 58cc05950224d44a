// What the TAP providers over modem and ISDN share: the 30 reply texts of
// the paging centres and their result codes, the 96-character table that
// brings a text into the centres' 7-bit set (or into the escapes of their
// 8-bit set), the validity block, and the bytes of a message telegram.
//
// Texts inside the server are UTF-8; what goes on the wire is Windows-1252.
// Characters are compared as whole code points, so a character above U+00FF
// only matches the one table entry it is (U+0178); every other one outside
// 7-bit ASCII becomes a blank in the table conversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/ole_date.h"

namespace tap {

struct TapCharacter {
    char32_t source;
    char replacement;    // a 7-bit character
    std::uint8_t escape; // the code of the escape conversion ("!%02X")
};

struct TapReply {
    const char* text;
    std::int32_t code;
};

// The result code of a reply that matches no entry.
inline constexpr std::int32_t kReplyUnknown = 13;

[[nodiscard]] std::span<const TapCharacter> CharacterTable();
[[nodiscard]] std::span<const TapReply> ReplyTable();

// The code of the first entry whose text the reply contains, else 13.
[[nodiscard]] std::int32_t ReplyCode(std::string_view reply);

// The first `count` characters (code points) of a UTF-8 text.
[[nodiscard]] std::string FirstCharacters(std::string_view text, std::size_t count);

// Character by character through the table: an entry's replacement; a
// control character or one outside 7-bit ASCII a blank; the rest stays.
[[nodiscard]] std::string ConvertByTable(std::string_view text);
// The escape form: a blank appended to a text of fewer than 2 characters,
// "!" as "!21", every table character as "!" and its code, CR and LF as
// blanks, and "!!0!" in front.
[[nodiscard]] std::string ConvertByEscapes(std::string_view text);

// ")#*&(V", the end as local time "%y%m%d%H%M", then "000", the UTC offset
// in force at that time in quarter hours (two digits) and "+" east of UTC,
// "-" otherwise.
[[nodiscard]] std::string ValidityBlock(const COleDateTime& end);

// The message telegram's data in Windows-1252: the recipient, CR, the
// message, CR. A control character left in either field becomes a blank,
// so that no text can end the block or the field early.
[[nodiscard]] std::string MessageData(std::string_view recipient, std::string_view message);

// A reply telegram as the module copied it into a zeroed buffer of
// `size` bytes (`length` its full length): the text up to the first zero,
// as UTF-8.
[[nodiscard]] std::string ReplyText(const char* buffer, std::uint32_t length, std::size_t size);

} // namespace tap
