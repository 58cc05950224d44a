// Quoted-printable: one encoder loop serves the block and the stream form,
// each with its own escape rules; it looks one byte ahead to tell a blank
// that ends a line (and a lone "." on a line, a CR of a line break) from
// one that does not.
#include "server/mail/quoted_printable.h"

#include <array>
#include <vector>

#include "platform/text_encoding.h"

namespace {

constexpr std::size_t kLineLimit = 75;
constexpr std::size_t kWordLimit = 75;
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr int kEnd = -1;

constexpr std::array<bool, 256> MakeSpecials() {
    std::array<bool, 256> table{};
    for (const char c : std::string_view("?=!\"#$@[\\]^`{|}~")) {
        table[static_cast<unsigned char>(c)] = true;
    }
    return table;
}
constexpr std::array<bool, 256> kSpecials = MakeSpecials();

constexpr std::array<signed char, 256> MakeHexValues() {
    std::array<signed char, 256> table{};
    for (auto& entry : table) {
        entry = -1;
    }
    for (int digit = 0; digit < 10; ++digit) {
        table['0' + digit] = static_cast<signed char>(digit);
    }
    for (int digit = 0; digit < 6; ++digit) {
        table['A' + digit] = static_cast<signed char>(10 + digit);
        table['a' + digit] = static_cast<signed char>(10 + digit);
    }
    return table;
}
constexpr std::array<signed char, 256> kHexValues = MakeHexValues();

bool IsLineEnd(int byte) {
    return byte == '\r' || byte == '\n';
}

struct EncodeRules {
    bool escapeSpecials = false; // the block form's 16 specials
    bool escapeControls = false; // the stream form escapes controls, the block form copies them
    bool escapeLoneDot = false;  // a line of one "." (it would end an SMTP mail)
};

// Appends the encoded form of each byte handed to it.
template <typename Sink> class QuotedPrintableWriter {
public:
    QuotedPrintableWriter(const EncodeRules& rules, Sink& sink) : m_rules(rules), m_sink(sink) {}

    void Put(unsigned char byte, int next) {
        // Only CR LF is a line break; a lone CR or LF is escaped, since
        // servers differ on what it ends (a lone LF and "." could end the mail).
        const bool lineBreak = (byte == '\r' && next == '\n') || (byte == '\n' && m_lineBreakOpen);
        m_lineBreakOpen = byte == '\r' && next == '\n';
        if (lineBreak) {
            m_sink.Append(static_cast<char>(byte));
            m_column = 0;
            return;
        }
        bool escape = byte >= 0x80 || byte == '=' || IsLineEnd(byte) ||
                      (m_rules.escapeSpecials && kSpecials[byte]) ||
                      (m_rules.escapeControls && (byte == 0x7F || (byte < 0x20 && byte != '\t')));
        // A blank or tab that ends a line would be taken for padding and dropped.
        if ((byte == ' ' || byte == '\t') && (next == kEnd || IsLineEnd(next))) {
            escape = true;
        }
        if (m_column + (escape ? 3 : 1) > kLineLimit) {
            m_sink.Append("=\r\n", 3);
            m_column = 0;
        }
        if (!escape && m_rules.escapeLoneDot && byte == '.' && m_column == 0 && next == '\r') {
            escape = true;
        }
        if (escape) {
            const char token[3] = {'=', kHexDigits[byte >> 4], kHexDigits[byte & 0x0F]};
            m_sink.Append(token, 3);
            m_column += 3;
        } else {
            m_sink.Append(static_cast<char>(byte));
            ++m_column;
        }
    }

private:
    const EncodeRules& m_rules;
    Sink& m_sink;
    std::size_t m_column = 0;
    bool m_lineBreakOpen = false; // a CR whose LF comes next
};

struct StringSink {
    std::string& text;
    void Append(char c) { text.push_back(c); }
    void Append(const char* bytes, std::size_t count) { text.append(bytes, count); }
};

// Buffers writes to a stream and remembers the last byte written.
class StreamSink {
public:
    explicit StreamSink(SequentialStream& stream) : m_stream(stream) {}
    ~StreamSink() { Flush(); }
    StreamSink(const StreamSink&) = delete;
    StreamSink& operator=(const StreamSink&) = delete;

    void Append(char c) {
        m_buffer.push_back(c);
        m_written = true;
        m_last = c;
        if (m_buffer.size() >= kFlushSize) {
            Flush();
        }
    }
    void Append(const char* bytes, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            Append(bytes[i]);
        }
    }
    void Flush() {
        std::size_t done = 0;
        while (m_failed == false && done < m_buffer.size()) {
            std::size_t written = 0;
            if (!m_stream.Write(m_buffer.data() + done, m_buffer.size() - done, written) ||
                written == 0) {
                m_failed = true;
            }
            done += written;
        }
        m_buffer.clear();
    }
    [[nodiscard]] bool HasWritten() const { return m_written; }
    [[nodiscard]] char LastWritten() const { return m_last; }

private:
    static constexpr std::size_t kFlushSize = 4096;
    SequentialStream& m_stream;
    std::string m_buffer;
    bool m_written = false;
    bool m_failed = false;
    char m_last = 0;
};

// Reads a stream in blocks and hands out its bytes one at a time with one
// byte of look-ahead.
class StreamSource {
public:
    explicit StreamSource(SequentialStream& stream) : m_stream(stream) {}

    int Peek() {
        if (m_position == m_length && !Fill()) {
            return kEnd;
        }
        return m_buffer[m_position];
    }
    int Next() {
        const int byte = Peek();
        if (byte != kEnd) {
            ++m_position;
        }
        return byte;
    }

private:
    bool Fill() {
        if (m_ended) {
            return false;
        }
        std::size_t read = 0;
        const bool ok = m_stream.Read(m_buffer.data(), m_buffer.size(), read);
        if (!ok || read == 0) {
            m_ended = true;
        }
        m_position = 0;
        m_length = read;
        return read > 0;
    }

    SequentialStream& m_stream;
    std::array<unsigned char, 4096> m_buffer{};
    std::size_t m_position = 0;
    std::size_t m_length = 0;
    bool m_ended = false;
};

} // namespace

std::string CQuotedPrintable::Encode(std::string_view bytes) {
    std::string result;
    result.reserve(bytes.size() + bytes.size() / 4 + 2);
    StringSink sink{result};
    const EncodeRules rules{.escapeSpecials = true};
    QuotedPrintableWriter writer(rules, sink);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t length = bytes.size();
    for (std::size_t i = 0; i < length; ++i) {
        writer.Put(data[i], i + 1 < length ? data[i + 1] : kEnd);
    }
    result += "\r\n";
    return result;
}

void CQuotedPrintable::EncodeStream(SequentialStream& input, SequentialStream& output) {
    StreamSource source(input);
    StreamSink sink(output);
    const EncodeRules rules{.escapeControls = true, .escapeLoneDot = true};
    QuotedPrintableWriter writer(rules, sink);
    for (int byte = source.Next(); byte != kEnd; byte = source.Next()) {
        writer.Put(static_cast<unsigned char>(byte), source.Peek());
    }
    if (sink.HasWritten() && sink.LastWritten() != '\n') {
        sink.Append("\r\n", 2);
    }
}

std::size_t CQuotedPrintable::Decode(std::string_view text, DecodedUnit* out,
                                     std::size_t capacity) {
    const std::size_t length = text.size();
    const char* data = text.data();
    const bool headerWord = m_form == QuotedPrintableForm::kHeaderWord;
    const std::string_view marker = m_skipMarker;
    std::size_t count = 0;
    std::size_t position = 0;
    const auto emit = [&](DecodedUnit unit) {
        if (out != nullptr) {
            out[count] = unit;
        }
        ++count;
    };
    while (position < length) {
        if (out != nullptr && count >= capacity) {
            break;
        }
        if (!marker.empty() && text.compare(position, marker.size(), marker) == 0) {
            position += marker.size();
            continue;
        }
        const auto byte = static_cast<unsigned char>(data[position]);
        if (byte == '=') {
            const std::size_t left = length - position - 1;
            if (left >= 1 && data[position + 1] == '\n') {
                position += 2;
                continue;
            }
            if (left < 2) {
                ++position;
                continue;
            }
            const auto first = static_cast<unsigned char>(data[position + 1]);
            const auto second = static_cast<unsigned char>(data[position + 2]);
            if (first == '\r' && second == '\n') {
                position += 3;
                continue;
            }
            const int high = kHexValues[first];
            const int low = kHexValues[second];
            if (high >= 0 && low >= 0) {
                emit(DecodedUnit::Byte(static_cast<unsigned char>(high * 16 + low)));
                position += 3;
                continue;
            }
            emit(DecodedUnit::Character('='));
            ++position;
            continue;
        }
        if (byte < 0x80) {
            emit(headerWord && byte == '_' ? DecodedUnit::Byte(' ') : DecodedUnit::Character(byte));
            ++position;
            continue;
        }
        // A UTF-8 character is copied; a byte that starts none is a byte of
        // the charset that a mailer sent unencoded.
        const std::size_t start = position;
        const char32_t character =
            platform::DecodeUtf8(text, position, platform::MalformedUtf8::kEachByte);
        if (character == platform::kReplacementCharacter &&
            text.compare(start, 3, "\xEF\xBF\xBD") != 0) {
            emit(DecodedUnit::Byte(byte));
            position = start + 1;
        } else {
            emit(DecodedUnit::Character(character));
        }
    }
    return count;
}

void CQuotedPrintable::DecodeStream(SequentialStream& input, SequentialStream& output) {
    StreamSource source(input);
    StreamSink sink(output);
    for (int byte = source.Next(); byte != kEnd; byte = source.Next()) {
        if (byte != '=') {
            sink.Append(static_cast<char>(byte));
            continue;
        }
        const int first = source.Peek();
        if (first == kEnd) {
            break;
        }
        if (first == '\n') {
            source.Next();
            continue;
        }
        if (first == '\r') {
            source.Next();
            const int second = source.Peek();
            if (second == '\n') {
                source.Next();
                continue;
            }
            sink.Append('=');
            sink.Append('\r');
            continue;
        }
        if (kHexValues[static_cast<unsigned char>(first)] < 0) {
            sink.Append('=');
            continue;
        }
        source.Next();
        const int second = source.Peek();
        if (second == kEnd) {
            sink.Append(static_cast<char>(first));
            break;
        }
        if (kHexValues[static_cast<unsigned char>(second)] < 0) {
            sink.Append('=');
            sink.Append(static_cast<char>(first));
            continue;
        }
        source.Next();
        sink.Append(static_cast<char>(kHexValues[static_cast<unsigned char>(first)] * 16 +
                                      kHexValues[static_cast<unsigned char>(second)]));
    }
}

std::size_t CQuotedPrintable::DecodeInPlace(std::string& text) {
    std::vector<DecodedUnit> units(text.size() + 1);
    const std::size_t count = Decode(text, units.data(), units.size());
    std::size_t end = 0;
    while (end < count && !units[end].IsZero()) {
        ++end;
    }
    text = DecodedUnitsToText(units.data(), end, "windows-1252");
    return count;
}

std::string CQuotedPrintable::EncodeHeaderWord(std::string_view bytes,
                                               std::string_view charset) const {
    const std::string opening = "=?" + std::string(charset) + "?Q?";
    const bool utf8 = charset == kCharsetUtf8;
    std::string result = opening;
    std::size_t wordLength = opening.size();
    std::size_t position = 0;
    while (position < bytes.size()) {
        // One character's bytes go into one word.
        std::size_t end = position + 1;
        if (utf8) {
            while (end < bytes.size() && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80 &&
                   end - position < 4) {
                ++end;
            }
        }
        std::string token;
        for (std::size_t i = position; i < end; ++i) {
            const auto byte = static_cast<unsigned char>(bytes[i]);
            if (byte == ' ') {
                token += '_';
            } else if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                       (byte >= '0' && byte <= '9')) {
                token += static_cast<char>(byte);
            } else {
                token += '=';
                token += kHexDigits[byte >> 4];
                token += kHexDigits[byte & 0x0F];
            }
        }
        if (wordLength + token.size() + 2 > kWordLimit) {
            result += "?=\r\n\t";
            result += opening;
            wordLength = opening.size();
        }
        result += token;
        wordLength += token.size();
        position = end;
    }
    result += "?=";
    return result;
}

bool CQuotedPrintable::NeedsHeaderEncoding(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = byte == '_' || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9');
        if (!plain) {
            return true;
        }
    }
    return false;
}

int CQuotedPrintable::HexDigitValue(char32_t character) {
    if (character >= 'A' && character <= 'F') {
        return static_cast<int>(character - 'A') + 10;
    }
    if (character >= 'a' && character <= 'f') {
        return static_cast<int>(character - 'a') + 10;
    }
    return static_cast<int>(character) - '0';
}
