// Encoded words of headers. A word is "=?" charset "?" encoding "?" text
// "?="; the charset is a token, the encoding "Q" in either case, and the
// text runs to the first "?=". Anything else that starts with "=?" is no
// word and stays text, so a broken header loses nothing.
#include "server/mail/header_words.h"

#include <optional>
#include <string_view>
#include <vector>

#include "server/mail/mime_code.h"
#include "server/mail/quoted_printable.h"

namespace {

struct EncodedWord {
    std::string_view charset;
    std::string_view introducer; // "=?" charset "?Q?"
    std::string_view encoded;
    std::size_t end = 0; // behind the closing "?="
};

bool IsCharsetCharacter(unsigned char c) {
    return c > 0x20 && c < 0x7F &&
           std::string_view("()<>@,;:\"/[]?.=").find(static_cast<char>(c)) ==
               std::string_view::npos;
}

std::optional<EncodedWord> ParseWordAt(std::string_view text, std::size_t start) {
    if (text.compare(start, 2, "=?") != 0) {
        return std::nullopt;
    }
    std::size_t position = start + 2;
    while (position < text.size() &&
           IsCharsetCharacter(static_cast<unsigned char>(text[position]))) {
        ++position;
    }
    if (position == start + 2 || position + 3 > text.size() || text[position] != '?' ||
        (text[position + 1] != 'Q' && text[position + 1] != 'q') || text[position + 2] != '?') {
        return std::nullopt;
    }
    std::string_view charset = text.substr(start + 2, position - start - 2);
    // RFC 2231 lets a language follow the charset after "*".
    charset = charset.substr(0, charset.find('*'));
    if (!IsKnownMailCharset(charset)) {
        return std::nullopt;
    }
    const std::size_t encodedStart = position + 3;
    const std::size_t close = text.find("?=", encodedStart);
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    return EncodedWord{charset, text.substr(start, encodedStart - start),
                       text.substr(encodedStart, close - encodedStart), close + 2};
}

std::string DecodeWord(const EncodedWord& word) {
    CQuotedPrintable codec(QuotedPrintableForm::kHeaderWord);
    codec.SetSkipMarker("?=" + std::string(word.introducer));
    std::vector<DecodedUnit> units(word.encoded.size());
    const std::size_t count = codec.Decode(word.encoded, units.data(), units.size());
    return DecodedUnitsToText(units.data(), count, word.charset);
}

bool IsLinearWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

int EncodeHeaderText(std::string& text) {
    const MailCharsetText bytes = ToMailCharset(text);
    text = CQuotedPrintable().EncodeHeaderWord(bytes.bytes, bytes.charset);
    return 1;
}

int DecodeHeaderWord(std::string& text) {
    if (text.size() < 8) {
        return 0;
    }
    for (std::size_t start = text.find("=?"); start != std::string::npos;
         start = text.find("=?", start + 1)) {
        const std::optional<EncodedWord> word = ParseWordAt(text, start);
        if (word) {
            const std::size_t end = word->end;
            text.replace(start, end - start, DecodeWord(*word));
            return 1;
        }
    }
    return 0;
}

bool DecodeHeaderWordsOnce(std::string& text) {
    std::string result;
    result.reserve(text.size());
    bool met = false;
    bool quoted = false;
    bool afterWord = false; // white space after a decoded word waits for what follows
    std::size_t spaceStart = 0;
    const std::string_view input = text;
    std::size_t position = 0;
    while (position < input.size()) {
        const char c = input[position];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && position + 1 < input.size()) {
                result += input[++position];
            } else if (c != '\\') {
                result += c;
            }
            ++position;
            continue;
        }
        if (afterWord && IsLinearWhiteSpace(c)) {
            ++position;
            continue;
        }
        const std::optional<EncodedWord> word =
            c == '=' ? ParseWordAt(input, position) : std::nullopt;
        if (afterWord && !word) {
            result.append(input.substr(spaceStart, position - spaceStart));
        }
        afterWord = false;
        if (word) {
            result += DecodeWord(*word);
            position = word->end;
            met = true;
            afterWord = true;
            spaceStart = position;
            continue;
        }
        if (c == '"') {
            quoted = true;
            met = true;
        } else {
            result += c;
        }
        ++position;
    }
    if (afterWord) {
        result.append(input.substr(spaceStart));
    }
    text = std::move(result);
    return met;
}

void DecodeHeaderWords(std::string& text) {
    // Every pass that finds something shortens the text, except one that
    // widens stray 8-bit bytes into UTF-8; that one is the last.
    for (std::size_t before = text.size(); DecodeHeaderWordsOnce(text) && text.size() < before;
         before = text.size()) {
    }
}
