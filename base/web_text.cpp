/*
 * Converts text to and from HTML, URL and UTF-8 forms, words system and COM errors, makes GUID
 * texts and runs the calling thread's message pump. The HTML functions share one entity table and
 * first encode, then lay out, so that the tags they add are not escaped themselves. The error
 * functions depend on state of the calling thread, errno or its error records, and must run on the
 * thread where the failure happened. The pump pointer is also kept per thread, so installing it on
 * one thread has no effect on another.
 */
#include "base/web_text.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "base/hex_codec.h"
#include "platform/error_info.h"
#include "platform/text_encoding.h"

namespace {

struct HtmlEntity {
    const char* entity;
    char32_t character;
};

// The order matters: "&amp;" comes first, so that encoding does not encode
// the entities of later rows again and decoding reads "&amp;lt;" as "<".
constexpr std::array<HtmlEntity, 94> kHtmlEntities = {{
    {"&amp;", 0x26},    {"&lt;", 0x3C},     {"&gt;", 0x3E},     {"&quot;", 0x22},
    {"&nbsp;", 0xA0},   {"&shy;", 0xAD},    {"&Agrave;", 0xC0}, {"&agrave;", 0xE0},
    {"&Aacute;", 0xC1}, {"&aacute;", 0xE1}, {"&Acirc;", 0xC2},  {"&acirc;", 0xE2},
    {"&Atilde;", 0xC3}, {"&atilde;", 0xE3}, {"&Auml;", 0xC4},   {"&auml;", 0xE4},
    {"&Aring;", 0xC5},  {"&aring;", 0xE5},  {"&AElig;", 0xC6},  {"&aelig;", 0xE6},
    {"&Ccedil;", 0xC7}, {"&ccedil;", 0xE7}, {"&Egrave;", 0xC8}, {"&egrave;", 0xE8},
    {"&Eacute;", 0xC9}, {"&eacute;", 0xE9}, {"&Ecirc;", 0xCA},  {"&ecirc;", 0xEA},
    {"&Euml;", 0xCB},   {"&euml;", 0xEB},   {"&Igrave;", 0xCC}, {"&igrave;", 0xEC},
    {"&Iacute;", 0xCD}, {"&iacute;", 0xED}, {"&Icirc;", 0xCE},  {"&icirc;", 0xEE},
    {"&Iuml;", 0xCF},   {"&iuml;", 0xEF},   {"&ETH;", 0xD0},    {"&eth;", 0xF0},
    {"&Ntilde;", 0xD1}, {"&ntilde;", 0xF1}, {"&Ograve;", 0xD2}, {"&ograve;", 0xF2},
    {"&Oacute;", 0xD3}, {"&oacute;", 0xF3}, {"&Ocirc;", 0xD4},  {"&ocirc;", 0xF4},
    {"&Otilde;", 0xD5}, {"&otilde;", 0xF5}, {"&Ouml;", 0xD6},   {"&ouml;", 0xF6},
    {"&Oslash;", 0xD8}, {"&oslash;", 0xF8}, {"&Ugrave;", 0xD9}, {"&ugrave;", 0xF9},
    {"&Uacute;", 0xDA}, {"&uacute;", 0xFA}, {"&Ucirc;", 0xDB},  {"&ucirc;", 0xFB},
    {"&Uuml;", 0xDC},   {"&uuml;", 0xFC},   {"&Yacute;", 0xDD}, {"&yacute;", 0xFD},
    {"&THORN;", 0xDE},  {"&thorn;", 0xFE},  {"&szlig;", 0xDF},  {"&yuml;", 0xFF},
    {"&iexcl;", 0xA1},  {"&cent;", 0xA2},   {"&pound;", 0xA3},  {"&curren;", 0xA4},
    {"&yen;", 0xA5},    {"&brvbar;", 0xA6}, {"&sect;", 0xA7},   {"&copy;", 0xA9},
    {"&laquo;", 0xAB},  {"&reg;", 0xAE},    {"&deg;", 0xB0},    {"&plusmn;", 0xB1},
    {"&sup2;", 0xB2},   {"&sup3;", 0xB3},   {"&acute;", 0xB4},  {"&micro;", 0xB5},
    {"&para;", 0xB6},   {"&middot;", 0xB7}, {"&cedil;", 0xB8},  {"&raquo;", 0xBB},
    {"&frac14;", 0xBC}, {"&frac12;", 0xBD}, {"&frac34;", 0xBE}, {"&iquest;", 0xBF},
    {"&times;", 0xD7},  {"&divide;", 0xF7},
}};

// The number of leading table rows used for Markup. The rows for &, <, > and " must therefore stay
// in front.
constexpr std::size_t kMarkupEntities = 4;

void ReplaceEvery(std::string& text, std::string_view from, std::string_view to) {
    // An empty search text would match at every position and the loop would never end.
    if (from.empty()) {
        return;
    }
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // The search goes on behind the inserted text, which may itself contain `from`: "&"
        // becomes "&amp;" and CR LF becomes "<br>" plus CR LF. Starting again at the same place
        // would never finish.
        pos += to.size();
    }
}

// The table holds code points but the texts are UTF-8, so 0xE4 has to be searched for as the two
// bytes C3 A4.
std::string Utf8Of(char32_t character) {
    std::string text;
    platform::AppendUtf8(text, character);
    return text;
}

void EncodeEntities(std::string& text, std::size_t rows) {
    for (std::size_t i = 0; i < rows; ++i) {
        ReplaceEvery(text, Utf8Of(kHtmlEntities[i].character), kHtmlEntities[i].entity);
    }
}

// Must run after EncodeEntities, which would otherwise escape the markup inserted here. Only the
// pair CR LF ends a line; a lone LF stays. For a table, "a", tab, "b" becomes "a</td><td>b", and
// the caller supplies the outermost cell and row tags.
void LayOut(std::string& text, HtmlLayout layout) {
    if (layout == HtmlLayout::Table) {
        ReplaceEvery(text, "\t", "</td><td>");
        ReplaceEvery(text, "\r\n", "</td></tr>\r\n<tr><td>");
    } else {
        ReplaceEvery(text, "\r\n", "<br>\r\n");
        ReplaceEvery(text, "\t", "&nbsp;&nbsp;");
    }
}

// A fixed ASCII set, so the result does not depend on the locale, and negative char values are no
// problem as they would be for isspace.
bool IsClassicWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsAsciiLetterOrDigit(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Each thread starts without a pump. The pointer is not owned.
thread_local MessagePump* t_messagePump = nullptr;

} // namespace

// Entities are matched with case, since "&Auml;" and "&auml;" differ. The line breaks come last,
// so "&lt;br&gt;" first turns into "<br>" and then into CR LF.
void DecodeHtmlEntities(std::string& text) {
    for (const auto& row : kHtmlEntities) {
        ReplaceEvery(text, row.entity, Utf8Of(row.character));
    }
    ReplaceEvery(text, "<br>", "\r\n");
}

std::string TextToHtmlTable(std::string_view text, HtmlEntities entities, HtmlLayout layout) {
    std::string html(text);
    EncodeEntities(html, entities == HtmlEntities::All ? kHtmlEntities.size() : kMarkupEntities);
    LayOut(html, layout);
    if (layout == HtmlLayout::Table) {
        html = "<table><tr><td>" + html + "</td></tr></table>";
    }
    return html;
}

void TextToHtmlRows(std::string& text, HtmlLayout layout) {
    EncodeEntities(text, kHtmlEntities.size());
    LayOut(text, layout);
    if (layout == HtmlLayout::Table) {
        text = "<tr><td>" + text + "</td></tr>";
    }
}

bool IsHtmlText(std::string_view text) {
    // The size test comes first because a string_view need not end in NUL and the comparison may
    // read five bytes.
    return text.size() >= 5 && ::strncasecmp(text.data(), "<HTML", 5) == 0;
}

std::string UrlEncode(std::string_view text) {
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        if (IsAsciiLetterOrDigit(c)) {
            encoded += c;
        } else if (IsClassicWhiteSpace(c)) {
            encoded += '+';
        } else {
            char escape[4];
            // Without the cast to unsigned char, a byte such as 0xE4 could be sign-extended and
            // print as FFFFFFE4 instead of E4. The buffer holds exactly "%XX" and the NUL.
            std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(c));
            encoded += escape;
        }
    }
    return encoded;
}

std::string UrlEncodeSingleByte(std::string_view text, std::size_t* replaced) {
    std::string encoded;
    encoded.reserve(text.size());
    std::size_t substituted = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        // DecodeUtf8 moves `pos` past the character it reads, which is why the loop header has no
        // step of its own.
        char32_t c = platform::DecodeUtf8(text, pos);
        if (c > 0xFF) {
            c = U'?';
            ++substituted;
        }
        // The code is at most 0xFF here and fits one byte. The escape below prints `c` rather than
        // `byte`, which may be negative.
        const char byte = static_cast<char>(c);
        if (IsAsciiLetterOrDigit(byte)) {
            encoded += byte;
        } else if (IsClassicWhiteSpace(byte)) {
            encoded += '+';
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned>(c));
            encoded += escape;
        }
    }
    if (replaced != nullptr) {
        *replaced = substituted;
    }
    return encoded;
}

std::string UrlDecode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            decoded += ' ';
            continue;
        }
        // Both digits must lie within the text: "%41" at the very end still decodes, "%4" stays as
        // it is.
        if (c == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
            HexDigitValue(text[i + 2]) >= 0) {
            decoded +=
                static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
            // Skips the two digits, and the loop steps past the "%". Decoded bytes are not looked
            // at again, so "%2541" gives "%41".
            i += 2;
            continue;
        }
        decoded += c;
    }
    return decoded;
}

// Decoding and encoding again leaves well-formed text unchanged and replaces only malformed
// sequences.
std::string Utf8Encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        platform::AppendUtf8(out, platform::DecodeUtf8(text, pos));
    }
    return out;
}

std::string Utf8Encode(std::u16string_view text) {
    return platform::Utf16ToUtf8(text);
}

std::string GetSystemErrorText(int error) {
    // Asks for the error's symbolic name first, because strerror_r would answer an unknown number
    // with a made-up "Unknown error" text instead of failing.
    if (::strerrorname_np(error) == nullptr) {
        return {};
    }
    char buffer[256];
    // This is the GNU form of strerror_r: it may return a constant text and leave the buffer
    // unused, so only the returned pointer counts.
    const char* text = ::strerror_r(error, buffer, sizeof buffer);
    return text != nullptr ? std::string(text) : std::string();
}

// Call it right after the failure, since other library calls may change errno.
std::string GetLastErrorText() {
    return GetSystemErrorText(errno);
}

std::string GetComErrorText(HRESULT result) {
    std::string text;
    if (result != 0) {
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "%08X: ", static_cast<std::uint32_t>(result));
        text = prefix;
    }
    const auto records = platform::TakeThreadErrorInfo();
    if (!records) {
        return text;
    }
    for (const auto& record : *records) {
        // Each record ends in a period, so four blanks separate it from the next one. The first
        // record follows the code's own blank directly: "80004005: A: x.    B: y."
        if (!text.empty() && text.back() == '.') {
            text += "    ";
        }
        text += record.source + ": " + record.description + ".";
    }
    return text;
}

std::string CreateGuidString(GuidForm form) {
    std::array<unsigned char, 16> bytes{};
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
    // goes on until all 16 are filled.
    while (filled < bytes.size()) {
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Without the random source there is no id that is safe to hand out.
            throw std::runtime_error("CreateGuidString: no random source: " + GetLastErrorText());
        }
        filled += static_cast<std::size_t>(got);
    }
    // A random (version 4) GUID of the standard variant.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    // Fixes the top two bits to 10, which makes the 17th digit 8, 9, A or B, just as the line
    // above makes the 13th digit 4.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    std::string hex;
    for (const unsigned char b : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", b);
        hex += digits;
    }
    if (form == GuidForm::Plain) {
        return hex;
    }
    return "{" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20) + "}";
}

// The caller keeps ownership and must remove the pump on this same thread before destroying it.
void SetThreadMessagePump(MessagePump* pump) {
    t_messagePump = pump;
}

void PumpMessages(PumpAmount amount) {
    // Works on a copy, so a handler that installs another pump does not redirect the running loop.
    // The pump must therefore outlive this call.
    MessagePump* pump = t_messagePump;
    if (pump == nullptr) {
        return;
    }
    // The message is handled before the amount is tested, so One handles at most one. All also
    // takes messages that arrive meanwhile and ends only when none is waiting.
    while (pump->HandleOneMessage() && amount == PumpAmount::All) {
    }
}

void PumpMessagesFor(int count) {
    // A count of 0 or less gives no round at all.
    for (int round = 0; round < count; round += 10) {
        PumpMessages(PumpAmount::All);
    }
}
