// Quoted-printable. The block encoder copies runs of plain bytes at a time
// into a text sized for the worst case; the stream encoder goes byte by
// byte. Both look one byte ahead to tell a blank that ends a line (and a CR
// of a line break, a lone "." on a line) from one that does not.
#include "server/mail/quoted_printable.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

// One less than the 76 characters a line may hold, so the "=" of a soft break still fits behind 75
// characters of text.
constexpr std::size_t kLineLimit = 75;
// RFC 2047 counts the "=?", the charset, the "?Q?" and the closing "?=" in these 75 characters, so
// EncodeHeaderWord starts its count at the length of the opening.
constexpr std::size_t kWordLimit = 75;
constexpr char kHexDigits[] = "0123456789ABCDEF";
// Bytes travel as int from 0 to 255 wherever the end can occur, so this value never equals a byte,
// not even 0xFF.
constexpr int kEnd = -1;

// Bytes the block encoder escapes although they are printable. "=" has to be among them, since the
// decoder would take a copied one for the start of an escape.
constexpr std::array<bool, 256> MakeSpecials() {
    std::array<bool, 256> table{};
    for (const char c : std::string_view("?=!\"#$@[\\]^`{|}~")) {
        table[static_cast<unsigned char>(c)] = true;
    }
    return table;
}
constexpr std::array<bool, 256> kSpecials = MakeSpecials();

// Both letter cases are entered, so "=c3" and "=C3" decode alike. Every other character keeps -1,
// which the decoders test as a negative value; the entries are signed for that reason.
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

// Buffers writes to a stream and remembers the last byte written.
class StreamSink {
public:
    explicit StreamSink(SequentialStream& stream) : m_stream(stream) {}
    // The tail that never filled the buffer reaches the stream only here, so the stream must
    // outlive the sink.
    ~StreamSink() { Flush(); }
    StreamSink(const StreamSink&) = delete;
    StreamSink& operator=(const StreamSink&) = delete;

    // The last byte is kept apart from the buffer because a flush may have emptied it by the time
    // LastWritten is asked.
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
    // A stream may take fewer bytes than offered, so the rest is offered again. A write that fails
    // or takes nothing sets m_failed for good: later flushes write no more but still clear the
    // buffer, so it does not grow.
    void Flush() {
        std::size_t done = 0;
        while (m_failed == false && done < m_buffer.size()) {
            std::size_t written = 0;
            if (!m_stream.Write(m_buffer.data() + done, m_buffer.size() - done, written) ||
                written == 0) {
                m_failed = true;
            }
            // Capped at what was offered, so a stream reporting a larger count cannot push the
            // position past the buffer.
            done += std::min(written, m_buffer.size() - done);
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

// The stream form's encoder: bytes outside printable ASCII and "=" are
// escaped, and a line of one "." (it would end an SMTP mail).
class StreamEncoder {
public:
    explicit StreamEncoder(StreamSink& sink) : m_sink(sink) {}

    // `next` must be the byte that the following call will pass, or kEnd for the last one. The
    // column and the open line break carry over between calls, so one encoder serves one text from
    // its start to its end.
    void Put(unsigned char byte, int next) {
        // Only CR LF is a line break; a lone CR or LF is escaped, since
        // servers differ on what it ends (a lone LF and "." could end the mail).
        const bool lineBreak = (byte == '\r' && next == '\n') || (byte == '\n' && m_lineBreakOpen);
        // Set only after lineBreak is worked out, since the LF of a pair is recognised by the flag
        // its CR left. The LF itself clears the flag, so a second LF right behind it is escaped.
        m_lineBreakOpen = byte == '\r' && next == '\n';
        if (lineBreak) {
            m_sink.Append(static_cast<char>(byte));
            m_column = 0;
            return;
        }
        bool escape = byte >= 0x7F || byte == '=' || (byte < 0x20 && byte != '\t');
        // A blank or tab that ends a line would be taken for padding and dropped.
        if ((byte == ' ' || byte == '\t') && (next == kEnd || IsLineEnd(next))) {
            escape = true;
        }
        // An escape goes to the new line whole. At column 72 it still fits and fills the line to
        // 75; at column 73 it would reach 76, so the soft break comes first.
        if (m_column + (escape ? 3 : 1) > kLineLimit) {
            m_sink.Append("=\r\n", 3);
            m_column = 0;
        }
        // Tested after the soft break, because that break can itself bring the dot to the start of
        // a line. The wider escape needs no new length check, as the column is 0 here.
        if (!escape && byte == '.' && m_column == 0 && next == '\r') {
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
    StreamSink& m_sink;
    std::size_t m_column = 0;
    bool m_lineBreakOpen = false; // a CR whose LF comes next
};

// Reads a stream in blocks and hands out its bytes one at a time with one
// byte of look-ahead.
class StreamSource {
public:
    explicit StreamSource(SequentialStream& stream) : m_stream(stream) {}

    // Fetches the next block when the current one is used up, so the look-ahead also works across
    // a block boundary: a CR that ends one block still sees the LF that opens the next.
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
    // Once a read fails or brings nothing the stream is not read again, however often Peek is
    // called at the end. Bytes that came along with a failed read are still handed out.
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
        m_length = std::min(read, m_buffer.size());
        return m_length > 0;
    }

    SequentialStream& m_stream;
    std::array<unsigned char, 4096> m_buffer{};
    std::size_t m_position = 0;
    std::size_t m_length = 0;
    bool m_ended = false;
};

// What the block encoder does with a byte.
enum ByteClass : unsigned char { kCopy, kEscape, kBlank, kCarriageReturn, kLineFeed };

// The four whitespace entries are set after the loop, which has classed them as kCopy. They need
// the following byte for a decision, so the fast copying loop in Encode has to stop at them.
constexpr std::array<ByteClass, 256> MakeBlockClasses() {
    std::array<ByteClass, 256> table{};
    for (int byte = 0; byte < 256; ++byte) {
        table[byte] = byte >= 0x80 || kSpecials[byte] ? kEscape : kCopy;
    }
    table[' '] = kBlank;
    table['\t'] = kBlank;
    table['\r'] = kCarriageReturn;
    table['\n'] = kLineFeed;
    return table;
}
constexpr std::array<ByteClass, 256> kBlockClasses = MakeBlockClasses();

} // namespace

// The closing CR LF is added whatever the input ends with: empty input gives one CR LF, and "a" CR
// LF gives "a" CR LF CR LF.
std::string CQuotedPrintable::Encode(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t length = bytes.size();
    // At worst every byte is an escape, and a soft break ends a line of at
    // least 73 characters, so of 25 bytes or more.
    std::string result(3 * length + 3 * (length / 24 + 1) + 2, '\0');
    // Writes through this pointer are not checked; only the size computed above keeps them inside
    // the text. A change that lets a byte produce more output, or shortens the lines, has to
    // enlarge that size too.
    char* out = result.data();
    std::size_t column = 0;
    std::size_t position = 0;
    while (position < length) {
        // A run of bytes that are copied as they are.
        while (position < length && column < kLineLimit && kBlockClasses[data[position]] == kCopy) {
            *out++ = static_cast<char>(data[position++]);
            ++column;
        }
        if (position == length) {
            break;
        }
        const unsigned char byte = data[position];
        // The end of the input counts as a line end, since the closing CR LF follows it directly.
        const int next = position + 1 < length ? data[position + 1] : kEnd;
        bool escape = true;
        switch (kBlockClasses[byte]) {
        // Reached only when the run above stopped at a full line of 75 characters. The byte is
        // plain, and the check below puts a soft break before it.
        case kCopy:
            escape = false;
            break;
        case kBlank:
            // A blank or tab that ends a line would be taken for padding.
            escape = next == kEnd || IsLineEnd(next);
            break;
        case kCarriageReturn:
            if (next == '\n') {
                *out++ = '\r';
                *out++ = '\n';
                // Both bytes are consumed together, so an LF that reaches the switch has no CR
                // before it and becomes "=0A". A CR without LF leaves the switch with `escape`
                // still set and becomes "=0D".
                position += 2;
                column = 0;
                continue;
            }
            break;
        case kLineFeed:
        case kEscape:
            break;
        }
        if (column + (escape ? 3 : 1) > kLineLimit) {
            *out++ = '=';
            *out++ = '\r';
            *out++ = '\n';
            column = 0;
        }
        if (escape) {
            *out++ = '=';
            *out++ = kHexDigits[byte >> 4];
            *out++ = kHexDigits[byte & 0x0F];
            column += 3;
        } else {
            *out++ = static_cast<char>(byte);
            ++column;
        }
        ++position;
    }
    *out++ = '\r';
    *out++ = '\n';
    // Cuts off the unused part of the worst-case size.
    result.resize(static_cast<std::size_t>(out - result.data()));
    return result;
}

// The sink is declared before the encoder that refers to it, and its destructor sends the buffered
// rest when the function returns.
void CQuotedPrintable::EncodeStream(SequentialStream& input, SequentialStream& output) {
    StreamSource source(input);
    StreamSink sink(output);
    StreamEncoder writer(sink);
    for (int byte = source.Next(); byte != kEnd; byte = source.Next()) {
        writer.Put(static_cast<unsigned char>(byte), source.Peek());
    }
    // A raw LF is written only as the end of a line break, because a lone one is escaped, so this
    // test tells whether the text ends with a complete line. Empty input gives empty output.
    if (sink.HasWritten() && sink.LastWritten() != '\n') {
        sink.Append("\r\n", 2);
    }
}

namespace {

// The decoding loop, once with an output array and once counting only.
template <bool kCountOnly>
std::size_t DecodeQuotedPrintable(std::string_view text, DecodedUnit* out, std::size_t capacity,
                                  bool headerWord, std::string_view marker) {
    const std::size_t length = text.size();
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    // For a body the mark equals "=", so comparing with it adds nothing and "_" is copied like
    // other text.
    const unsigned char blankMark = headerWord ? '_' : '=';
    std::size_t count = 0;
    std::size_t position = 0;
    const auto emit = [&](DecodedUnit unit) {
        if constexpr (!kCountOnly) {
            out[count] = unit;
        }
        ++count;
    };
    // Counting ignores the capacity, which Decode passes as 0 in that case.
    while (position < length && (kCountOnly || count < capacity)) {
        // Compared at every position where a new item starts, before the byte is interpreted, so a
        // marker may begin with "=" or "_". One that begins inside a valid escape is not seen.
        if (!marker.empty() && text.compare(position, marker.size(), marker) == 0) {
            position += marker.size();
            continue;
        }
        // With a marker set this loop is left out, since it would run over the marker's bytes
        // without comparing them.
        if (marker.empty()) {
            // The common cases in one loop: copied bytes, whole escapes, soft
            // breaks; the rest falls through to the careful path below.
            const unsigned char* run = data + position;
            const unsigned char* const end = data + length;
            while (run != end && (kCountOnly || count < capacity)) {
                const unsigned char byte = *run;
                if (byte != '=' && byte != blankMark) {
                    if constexpr (!kCountOnly) {
                        out[count] = DecodedUnit::Copied(byte);
                    }
                    ++count;
                    ++run;
                    continue;
                }
                // Two more bytes must be there before run[1] and run[2] are read. A "_" in an
                // encoded word and an "=" close to the end go to the careful path.
                if (byte != '=' || end - run < 3) {
                    break;
                }
                const int high = kHexValues[run[1]];
                const int low = kHexValues[run[2]];
                // A value of -1 has all bits set, so the OR is negative when either character is
                // no hexadecimal digit: one test instead of two.
                if ((high | low) >= 0) {
                    if constexpr (!kCountOnly) {
                        out[count] = DecodedUnit::Byte(static_cast<unsigned char>(high * 16 + low));
                    }
                    ++count;
                    run += 3;
                    continue;
                }
                if (run[1] != '\r' || run[2] != '\n') {
                    break;
                }
                run += 3;
            }
            position = static_cast<std::size_t>(run - data);
            // Continuing ends the outer loop, whose condition no longer holds. Otherwise the
            // careful path handles one item, and the next round returns to the fast loop.
            if (run == end || (!kCountOnly && count >= capacity)) {
                continue;
            }
        }
        const unsigned char byte = data[position];
        if (byte != '=' && byte != blankMark) {
            emit(DecodedUnit::Copied(byte));
            ++position;
            continue;
        }
        // Only an encoded word gets here with "_", as a body has copied it above. The blank is
        // emitted as a decoded byte, like the result of an escape.
        if (byte == '_') {
            emit(DecodedUnit::Byte(' '));
            ++position;
            continue;
        }
        const std::size_t left = length - position - 1;
        if (left >= 1 && data[position + 1] == '\n') {
            position += 2;
            continue;
        }
        // Only the "=" is passed over. A single byte behind it is treated as ordinary text in the
        // next round, so a text ending in "=4" yields "4".
        if (left < 2) {
            ++position;
            continue;
        }
        const unsigned char first = data[position + 1];
        const unsigned char second = data[position + 2];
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
        // The two bytes behind the "=" are not consumed but looked at afresh, since an escape may
        // start among them: "=4=41" gives "=", "4" and "A".
        emit(DecodedUnit::Copied('='));
        ++position;
    }
    return count;
}

} // namespace

// A caller can first pass a null `out` to learn the number of units, then call again with an array
// of that size; both passes run the same loop and give the same count.
std::size_t CQuotedPrintable::Decode(std::string_view text, DecodedUnit* out,
                                     std::size_t capacity) {
    const bool headerWord = m_form == QuotedPrintableForm::kHeaderWord;
    if (out == nullptr) {
        return DecodeQuotedPrintable<true>(text, nullptr, 0, headerWord, m_skipMarker);
    }
    return DecodeQuotedPrintable<false>(text, out, capacity, headerWord, m_skipMarker);
}

// Neither the form nor the skip marker is consulted, so "_" and any marker come out as they stand.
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
        // The source looks only one byte ahead, so the CR must be taken before the byte behind it
        // can be seen. If that is no LF, "=" and CR are written out again and the byte stays
        // unread for the next round.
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
        // The byte was only peeked at and goes through the loop again, so "==41" gives "=" and
        // then "A".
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
        // The first digit is already consumed and must be written here; the second byte stays in
        // the source, as it may be the "=" of another escape.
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
    // One unit more than needed, so that the array is not empty for an empty text: a null pointer
    // would turn Decode into a mere count.
    std::vector<DecodedUnit> units(text.size() + 1);
    const std::size_t count = Decode(text, units.data(), units.size());
    std::size_t end = 0;
    // The units behind a zero are dropped from the text but stay in the returned count: "a=00b"
    // leaves "a" and returns 3.
    while (end < count && !units[end].IsZero()) {
        ++end;
    }
    text = DecodedUnitsToText(units.data(), end, "windows-1252");
    return count;
}

// Empty input still gives one word, the opening followed directly by "?=".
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
        // Continuation bytes have the top bits 10 and join the byte before them. The limit of four
        // bytes keeps a malformed run of them from growing into a token too long for a word.
        if (utf8) {
            while (end < bytes.size() && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80 &&
                   end - position < 4) {
                ++end;
            }
        }
        std::string token;
        for (std::size_t i = position; i < end; ++i) {
            const auto byte = static_cast<unsigned char>(bytes[i]);
            // An underscore in the input falls to the last branch and becomes "=5F", so the
            // decoder does not turn it into a blank.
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
        // The 2 is for the closing "?=". An opening of 10 characters leaves 63 for text: ten
        // characters of two escaped bytes take 60, and the eleventh, needing 6 more, starts a new
        // word.
        if (wordLength + token.size() + 2 > kWordLimit) {
            // Readers drop the white space between adjacent encoded words, so the fold adds
            // nothing to the decoded text. The CR LF and tab do not count towards the word length.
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

// Blanks and punctuation count as not plain, so even "Hello World" gives true. An empty text gives
// false.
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

// There is no error value, unlike the -1 in kHexValues: ":" gives 10 just as "A" does, and "G"
// gives 23. The result alone does not show that the character was a digit, so a caller that needs
// to know must test the character first.
int CQuotedPrintable::HexDigitValue(char32_t character) {
    if (character >= 'A' && character <= 'F') {
        return static_cast<int>(character - 'A') + 10;
    }
    if (character >= 'a' && character <= 'f') {
        return static_cast<int>(character - 'a') + 10;
    }
    return static_cast<int>(character) - '0';
}
