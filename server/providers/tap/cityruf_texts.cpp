#include "server/providers/tap/cityruf_texts.h"

#include <array>
#include <cstdint>

#include "platform/text_encoding.h"
#include "server/providers/tap/tap_texts.h"

namespace cityruf {
namespace {

struct CityrufCharacter {
    std::uint8_t from;
    char to;
};

// The service's German set puts the umlauts where ASCII has brackets and
// braces; those characters give way to similar ones.
constexpr std::array<CityrufCharacter, 81> kTable = {{
    // German letters.
    {0xC4, 0x5B},
    {0xD6, 0x5C},
    {0xDC, 0x5D},
    {0xE4, 0x7B},
    {0xF6, 0x7C},
    {0xFC, 0x7D},
    {0xDF, 0x7E},
    // The characters whose codes they take, and two more.
    {0x7B, 0x28},
    {0x7C, 0x2F},
    {0x7D, 0x29},
    {0x5F, 0x2D},
    {0xA7, 0x40},
    // Signs.
    {0xA1, 0x21},
    {0xA2, 0x63},
    {0xA3, 0x4C},
    {0xA4, 0x6F},
    {0xA5, 0x59},
    {0xA6, 0x21},
    {0xA8, 0x22},
    {0xA9, 0x43},
    {0xAA, 0x61},
    {0xAB, 0x3C},
    {0xAE, 0x52},
    {0xB2, 0x32},
    {0xB3, 0x33},
    {0xB5, 0x75},
    {0xB9, 0x31},
    {0xBA, 0x6F},
    {0xBB, 0x3E},
    {0xBF, 0x3F},
    // Capital letters with marks.
    {0xC0, 0x41},
    {0xC1, 0x41},
    {0xC2, 0x41},
    {0xC3, 0x41},
    {0xC5, 0x41},
    {0xC6, 0x41},
    {0xC7, 0x43},
    {0xC8, 0x45},
    {0xC9, 0x45},
    {0xCA, 0x45},
    {0xCB, 0x45},
    {0xCC, 0x49},
    {0xCD, 0x49},
    {0xCE, 0x49},
    {0xCF, 0x49},
    {0xD0, 0x44},
    {0xD1, 0x4E},
    {0xD2, 0x4F},
    {0xD3, 0x4F},
    {0xD4, 0x4F},
    {0xD5, 0x4F},
    {0xD7, 0x78},
    {0xD9, 0x55},
    {0xDA, 0x55},
    {0xDB, 0x55},
    {0xDD, 0x59},
    // Small letters with marks.
    {0xE0, 0x61},
    {0xE1, 0x61},
    {0xE2, 0x61},
    {0xE3, 0x61},
    {0xE5, 0x61},
    {0xE7, 0x63},
    {0xE8, 0x65},
    {0xE9, 0x65},
    {0xEA, 0x65},
    {0xEB, 0x65},
    {0xEC, 0x69},
    {0xED, 0x69},
    {0xEE, 0x69},
    {0xEF, 0x69},
    {0xF1, 0x6E},
    {0xF2, 0x6F},
    {0xF3, 0x6F},
    {0xF4, 0x6F},
    {0xF5, 0x6F},
    {0xF7, 0x2F},
    {0xF9, 0x75},
    {0xFA, 0x75},
    {0xFB, 0x75},
    {0xFD, 0x79},
    {0xFF, 0x79},
}};

} // namespace

std::string ConvertTextToCityrufCharset(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = platform::DecodeUtf8(text, pos);
        char converted = 0;
        bool found = false;
        if (c <= 0xFF) {
            for (const CityrufCharacter& entry : kTable) {
                if (entry.from == c) {
                    converted = entry.to;
                    found = true;
                    break;
                }
            }
        }
        if (!found) {
            converted = c < 32 || c >= 0x80 ? ' ' : static_cast<char>(c);
        }
        out += converted;
    }
    return out;
}

std::string NumericMessage(std::string_view text) {
    const std::string cut = tap::FirstCharacters(text, 15);
    std::string out;
    std::size_t pos = 0;
    while (pos < cut.size()) {
        const char32_t c = platform::DecodeUtf8(cut, pos);
        const bool keep = (c >= '0' && c <= '9') || c == ' ' || c == '(' || c == ')' || c == '+' ||
                          c == '-' || c == '.' || c == '/' || c == 'U';
        out += keep ? static_cast<char>(c) : ' ';
    }
    return out;
}

} // namespace cityruf
