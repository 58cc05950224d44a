// The charsets of mail texts: which one a text goes out in, and how the
// units of a decoder come back as a UTF-8 text.
#include "server/mail/mime_code.h"

#include <algorithm>
#include <cctype>

#include "platform/text_encoding.h"
#include "base/charset.h"

namespace {

// The sizes are compared first, because std::equal takes its length from the first text alone and
// would read past a shorter second one.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool IsUtf8Name(std::string_view charset) {
    return EqualsNoCase(charset, "utf-8") || EqualsNoCase(charset, "utf8");
}

// Appends the bytes as text in the charset.
void AppendBytes(std::string& text, const std::string& bytes, bool utf8) {
    if (utf8) {
        // Broken sequences become U+FFFD, so the result is valid UTF-8.
        for (std::size_t position = 0; position < bytes.size();) {
            platform::AppendUtf8(text, platform::DecodeUtf8(bytes, position));
        }
        return;
    }
    text += ConvertCharsetToUtf8(CHARSET_ANSI, bytes);
}

} // namespace

bool IsAsciiText(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

MailCharsetText ToMailCharset(std::string_view text) {
    // ISO-8859-1 and Windows-1252 agree outside 0x80 to 0x9F, where Latin-1
    // has only control characters: such a text goes as UTF-8.
    bool latin1 = true;
    for (std::size_t position = 0; position < text.size() && latin1;) {
        const std::size_t start = position;
        const char32_t character = platform::DecodeUtf8(text, position);
        const bool replaced = character == platform::kReplacementCharacter &&
                              text.compare(start, 3, "\xEF\xBF\xBD") != 0;
        // "ü" (U+00FC) fits and later takes one byte, while "€" (U+20AC) ends the loop and sends
        // the whole text as UTF-8.
        latin1 = !replaced && (character < 0x80 || (character >= 0xA0 && character <= 0xFF));
    }
    if (latin1) {
        return {kCharsetLatin1, ConvertUtf8ToCharset(CHARSET_ANSI, text)};
    }
    std::string utf8;
    utf8.reserve(text.size());
    // Decoding and encoding again, instead of copying, turns malformed input into replacement
    // characters, so the bytes match the charset named.
    for (std::size_t position = 0; position < text.size();) {
        platform::AppendUtf8(utf8, platform::DecodeUtf8(text, position));
    }
    return {kCharsetUtf8, std::move(utf8)};
}

bool IsKnownMailCharset(std::string_view charset) {
    return IsUtf8Name(charset) || EqualsNoCase(charset, "us-ascii") ||
           EqualsNoCase(charset, "iso-8859-1") || EqualsNoCase(charset, "windows-1252") ||
           EqualsNoCase(charset, "latin1");
}

std::string DecodedUnitsToText(const DecodedUnit* units, std::size_t count,
                               std::string_view charset) {
    const bool utf8 = IsUtf8Name(charset);
    std::string text;
    text.reserve(count);
    // Carried bytes wait here until their run ends, since a UTF-8 character may span several
    // units: "=C3=BC" gives "ü" only when both bytes are converted together.
    std::string carried;
    std::string copied;
    const auto flushCarried = [&] {
        if (!carried.empty()) {
            AppendBytes(text, carried, utf8);
            carried.clear();
        }
    };
    const auto flushCopied = [&] {
        for (std::size_t position = 0; position < copied.size();) {
            const std::size_t start = position;
            const char32_t character =
                platform::DecodeUtf8(copied, position, platform::MalformedUtf8::kEachByte);
            // A replacement character that really stands in the text is the bytes EF BF BD and is
            // kept. Any other one marks a byte that is not UTF-8: it joins the carried bytes, so a
            // raw FC in an ISO-8859-1 mail still reads as "ü".
            if (character == platform::kReplacementCharacter &&
                copied.compare(start, 3, "\xEF\xBF\xBD") != 0) {
                position = start + 1;
                carried += copied[start];
                continue;
            }
            // The waiting carried bytes stand earlier in the text, so they go out before this
            // character.
            flushCarried();
            text.append(copied, start, position - start);
        }
        copied.clear();
    };
    for (std::size_t i = 0; i < count; ++i) {
        const DecodedUnit unit = units[i];
        if (unit.IsByte()) {
            // Copied bytes from before this unit are sorted out first, or the order of the text
            // would be lost.
            if (!copied.empty()) {
                flushCopied();
            }
            carried += static_cast<char>(unit.GetValue());
        } else {
            copied += static_cast<char>(unit.GetValue());
        }
    }
    // The order matters, as sorting the copied bytes may still add to the carried ones. For a
    // copied "a" and FC, the first call writes "a" and the second converts FC.
    flushCopied();
    flushCarried();
    return text;
}
