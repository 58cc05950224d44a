/*
 * Cuts the text by characters before converting it, so a multi-byte character counts once, and
 * blanks control bytes last, which leaves the length unchanged.
 */
#include "server/providers/menu/menu_texts.h"

#include "platform/text_encoding.h"
#include "server/providers/tap/tap_texts.h"

namespace menu_sms {

std::string TypedText(std::string_view text, std::size_t count) {
    std::string typed = platform::Utf8ToWindows1252(tap::FirstCharacters(text, count), ' ');
    for (char& c : typed) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            c = ' ';
        }
    }
    return typed;
}

} // namespace menu_sms
