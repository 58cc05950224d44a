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

// The first "?=" at or after a position, for positions that only grow: a
// text full of unclosed words is searched once, not once per word.
class CloseFinder {
public:
    explicit CloseFinder(std::string_view text) : m_text(text) {}

    std::size_t From(std::size_t position) {
        if (!m_searched || position < m_from ||
            (m_found != std::string_view::npos && m_found < position)) {
            m_found = m_text.find("?=", position);
            m_from = position;
            m_searched = true;
        }
        return m_found;
    }

private:
    std::string_view m_text;
    bool m_searched = false;
    std::size_t m_from = 0;
    std::size_t m_found = std::string_view::npos;
};

std::optional<EncodedWord> ParseWordAt(std::string_view text, std::size_t start,
                                       CloseFinder& closes) {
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
    const std::size_t close = closes.From(encodedStart);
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
    CloseFinder closes(text);
    for (std::size_t start = text.find("=?"); start != std::string::npos;
         start = text.find("=?", start + 1)) {
        const std::optional<EncodedWord> word = ParseWordAt(text, start, closes);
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
    CloseFinder closes(input);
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
            c == '=' ? ParseWordAt(input, position, closes) : std::nullopt;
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
    // widens stray 8-bit bytes into UTF-8; that one is the last. Real
    // headers need two passes (quotes, then the words they held); words
    // nested deeper than the bound are hostile and stay as far as they got.
    constexpr int kMostPasses = 16;
    std::size_t before = text.size();
    for (int pass = 0; pass < kMostPasses && DecodeHeaderWordsOnce(text) && text.size() < before;
         ++pass) {
        before = text.size();
    }
}
