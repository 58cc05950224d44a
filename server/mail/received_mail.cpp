// The received-mail parser: header fields after RFC 5322 (unfolded, names in
// any case, encoded words of RFC 2047 in "Q" and "B"), bodies and MIME parts
// after RFC 2045 and 2046. Every walk moves forward through the text once
// per nesting level, so a mail costs time in proportion to its size.
#include <cerrno>
#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/mail/base64.h"
#include "server/mail/mail_message.h"
#include "server/mail/mime_code.h"
#include "server/mail/quoted_printable.h"
#include "server/mail/received_mail.h"

namespace {

using received_mail::kMaxHeaderField;
using received_mail::kMaxMultipartDepth;
using received_mail::kMaxPartHeader;
using received_mail::kMaxParts;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Narrows the view from both ends and copies nothing, so the result lives no longer than the text
// behind it.
std::string_view Trim(std::string_view text) {
    const auto isSpace = [](char c) { return IsBlank(c) || c == '\r' || c == '\n'; };
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string ToLower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool IsUtf8Charset(std::string_view charset) {
    return EqualsNoCase(charset, "utf-8") || EqualsNoCase(charset, "utf8");
}

// A charset name goes to iconv only when it is a plain token, so that no
// text of a mail picks iconv's options ("//") or a module path.
bool IsPlainCharsetName(std::string_view charset) {
    return !charset.empty() && charset.size() <= 40 &&
           std::all_of(charset.begin(), charset.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' ||
                      c == '.' || c == ':';
           });
}

// Owns one iconv handle that converts from a named charset to UTF-8. It cannot be copied, so the
// handle is closed once, in the destructor. The constructor does not report an unknown charset: a
// caller has to ask IsValid before it calls Convert.
class Iconv {
public:
    explicit Iconv(const std::string& from) : m_handle(::iconv_open("UTF-8", from.c_str())) {}
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    ~Iconv() {
        if (IsValid()) {
            ::iconv_close(m_handle);
        }
    }
    [[nodiscard]] bool IsValid() const { return m_handle != reinterpret_cast<iconv_t>(-1); }

    // A byte that is no character of the charset becomes U+FFFD.
    [[nodiscard]] std::string Convert(std::string_view bytes) {
        std::string text;
        text.reserve(bytes.size() + bytes.size() / 2);
        char* in = const_cast<char*>(bytes.data());
        std::size_t inLeft = bytes.size();
        char buffer[4096];
        // Each round converts what fits into the buffer, appends it and looks at why iconv
        // stopped: input used up ends the loop, a full buffer (E2BIG) goes round again with in and
        // inLeft already moved on, and a bad sequence is replaced and stepped over.
        for (;;) {
            char* out = buffer;
            std::size_t outLeft = sizeof buffer;
            const std::size_t result =
                ::iconv(m_handle, inLeft > 0 ? &in : nullptr, &inLeft, &out, &outLeft);
            text.append(buffer, static_cast<std::size_t>(out - buffer));
            if (result != static_cast<std::size_t>(-1)) {
                if (inLeft == 0) {
                    break;
                }
                continue;
            }
            if (errno == E2BIG) {
                continue;
            }
            // EILSEQ, or EINVAL at a sequence the text ends within.
            text += "\xEF\xBF\xBD";
            // One byte alone is skipped, so a good character right after a bad byte is not lost.
            // The null call then puts the converter back into its initial state.
            ++in;
            --inLeft;
            ::iconv(m_handle, nullptr, nullptr, nullptr, nullptr);
            if (inLeft == 0) {
                break;
            }
        }
        return text;
    }

private:
    iconv_t m_handle;
};

// The decoder's units as UTF-8: carried bytes read in `charset`.
std::string UnitsToUtf8(const std::vector<DecodedUnit>& units, std::size_t count,
                        std::string_view charset) {
    // No charset reads as US-ASCII, a charset that IsKnownMailCharset accepts goes to
    // DecodedUnitsToText, and another plain name is tried with iconv. A name that is malformed or
    // unknown to iconv is read as windows-1252, so an odd charset name still yields text.
    if (charset.empty()) {
        return DecodedUnitsToText(units.data(), count, "us-ascii");
    }
    if (IsKnownMailCharset(charset)) {
        return DecodedUnitsToText(units.data(), count, charset);
    }
    if (IsPlainCharsetName(charset)) {
        Iconv converter{std::string(charset)};
        if (converter.IsValid()) {
            std::string bytes;
            bytes.reserve(count);
            for (std::size_t i = 0; i < count; ++i) {
                bytes.push_back(static_cast<char>(units[i].GetValue()));
            }
            return converter.Convert(bytes);
        }
    }
    return DecodedUnitsToText(units.data(), count, "windows-1252");
}

// One unfolded header field.
struct HeaderField {
    std::string name;
    std::string value;
};

struct HeaderFields {
    std::vector<HeaderField> fields;
    bool cut = false; // a field above kMaxHeaderField ended the reading

    // Returns the value of the first field with that name, so of a repeated field the topmost
    // counts. The pointer leads into fields and is good until they change or go away. Null means
    // no such field, unlike a pointer to an empty value.
    [[nodiscard]] const std::string* Find(std::string_view name) const {
        for (const HeaderField& field : fields) {
            if (EqualsNoCase(field.name, name)) {
                return &field.value;
            }
        }
        return nullptr;
    }
};

// The fields of a header text: a line that begins with a blank or a tab
// continues the field before it (its CR LF alone goes, RFC 5322 2.2.3); a
// line without a colon is no field and is passed over.
HeaderFields ReadFields(std::string_view header) {
    HeaderFields result;
    HeaderField current;
    bool open = false;
    // A field is stored when the next line shows that it has ended, or when the text runs out,
    // since a continuation line may still follow. Trimming waits until then too, so the blanks at
    // the folds stay inside the value.
    const auto finish = [&] {
        if (open) {
            current.value = std::string(Trim(current.value));
            result.fields.push_back(std::move(current));
            current = HeaderField();
            open = false;
        }
    };
    std::size_t position = 0;
    while (position < header.size()) {
        std::size_t end = header.find('\n', position);
        const std::size_t next = end == std::string_view::npos ? header.size() : end + 1;
        end = end == std::string_view::npos ? header.size() : end;
        std::string_view line = header.substr(position, end - position);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        position = next;
        if (!line.empty() && IsBlank(line.front())) {
            // The line is appended with its leading blank: "Subject: one" followed by " two"
            // becomes "one two". When no field is open, as after a line without a colon, the
            // continuation is dropped.
            if (open) {
                current.value.append(line);
            }
        } else {
            finish();
            const std::size_t colon = line.find(':');
            if (colon != std::string_view::npos && colon > 0) {
                current.name = std::string(Trim(line.substr(0, colon)));
                current.value = std::string(line.substr(colon + 1));
                open = true;
            }
        }
        // The check runs after each line, so a value overshoots the bound by one line at most. The
        // field that is too long is left out of the result, as are the lines after it; the fields
        // stored before it remain.
        if (open && current.value.size() > kMaxHeaderField) {
            result.cut = true;
            return result;
        }
    }
    finish();
    return result;
}

// A Content-Type or Content-Disposition value: its token, lower case, and
// its parameters (names lower case, quoted values unquoted, RFC 2045 5.1).
struct FieldValue {
    std::string token;
    std::vector<std::pair<std::string, std::string>> parameters;

    // The name has to be given in lower case, because the stored names are. The first of several
    // equal names wins, and a missing parameter looks the same as an empty one.
    [[nodiscard]] std::string Parameter(std::string_view name) const {
        for (const auto& [key, value] : parameters) {
            if (key == name) {
                return value;
            }
        }
        return {};
    }
};

// At the top of the loop position stands on the ";" before a parameter. In `text/plain;
// charset="utf-8"` the first ";" is at 10, so the token is "text/plain"; the "=" at 19 ends the
// name "charset", and the value comes out as "utf-8" without its quotes.
FieldValue ParseFieldValue(std::string_view value) {
    FieldValue result;
    std::size_t position = value.find(';');
    result.token = ToLower(Trim(value.substr(0, position)));
    while (position != std::string_view::npos && position < value.size()) {
        ++position; // the ";"
        const std::size_t equals = value.find('=', position);
        const std::size_t semicolon = value.find(';', position);
        // A ";" before the next "=" means a piece without a value, such as the "x" in "a/b; x;
        // y=1"; it is passed over. With no "=" left the loop steps from ";" to ";" until it runs
        // out.
        if (equals == std::string_view::npos ||
            (semicolon != std::string_view::npos && semicolon < equals)) {
            position = semicolon;
            continue;
        }
        std::string name = ToLower(Trim(value.substr(position, equals - position)));
        position = equals + 1;
        while (position < value.size() && IsBlank(value[position])) {
            ++position;
        }
        std::string parameter;
        // Inside quotes a ";" belongs to the value and a backslash takes the next character as it
        // is. A quote that never closes takes the rest of the text; whatever stands between the
        // closing quote and the next ";" is ignored.
        if (position < value.size() && value[position] == '"') {
            ++position;
            while (position < value.size() && value[position] != '"') {
                if (value[position] == '\\' && position + 1 < value.size()) {
                    ++position;
                }
                parameter.push_back(value[position++]);
            }
            position = value.find(';', position);
        } else {
            const std::size_t end = value.find(';', position);
            // With no further ";" end is npos and the length comes out huge, which substr cuts
            // down to what is left.
            parameter = std::string(Trim(value.substr(position, end - position)));
            position = end;
        }
        result.parameters.emplace_back(std::move(name), std::move(parameter));
    }
    return result;
}

// The first "?=" at or after a position, for positions that only grow: a
// text full of words that never close is searched once, not once a word.
class CloseFinder {
public:
    explicit CloseFinder(std::string_view text) : m_text(text) {}

    std::size_t From(std::size_t position) {
        // A search is due at first and when the last find lies before position. Once npos was
        // found it stays, since a later start cannot find what an earlier one did not. For a
        // position smaller than an earlier one the answer could be wrong.
        if (!m_searched || (m_found != std::string_view::npos && m_found < position)) {
            m_found = m_text.find("?=", position);
            m_searched = true;
        }
        return m_found;
    }

private:
    std::string_view m_text;
    bool m_searched = false;
    std::size_t m_found = std::string_view::npos;
};

// One encoded word "=?charset?Q?text?=" or "...?B?...?=" at `start`, decoded.
std::optional<std::string> DecodeWordAt(std::string_view text, std::size_t start,
                                        CloseFinder& closes, std::size_t& end) {
    // For "=?utf-8?Q?caf=C3=A9?=" at 0 the question mark after the charset is at 7, the encoding
    // letter at 8, the text runs from 10 to 18, close is 19 and end becomes 21. An empty charset
    // or an encoding longer than one letter is no word.
    const std::size_t question = text.find('?', start + 2);
    if (question == std::string_view::npos || question == start + 2 ||
        question + 2 >= text.size() || text[question + 2] != '?') {
        return std::nullopt;
    }
    std::string_view charset = text.substr(start + 2, question - start - 2);
    charset = charset.substr(0, charset.find('*')); // RFC 2231 language
    const char encoding =
        static_cast<char>(std::toupper(static_cast<unsigned char>(text[question + 1])));
    // The search starts behind the third question mark: in "=?utf-8?Q?=C3=A9?=" that mark and the
    // "=" after it already spell "?=", and an earlier start would end the word there.
    const std::size_t close = closes.From(question + 3);
    if (close == std::string_view::npos || (encoding != 'Q' && encoding != 'B')) {
        return std::nullopt;
    }
    const std::string_view encoded = text.substr(question + 3, close - question - 3);
    if (std::any_of(encoded.begin(), encoded.end(), [](char c) { return IsBlank(c); })) {
        return std::nullopt;
    }
    std::vector<DecodedUnit> units(encoded.size() + 1);
    std::size_t count = 0;
    if (encoding == 'Q') {
        count = CQuotedPrintable(QuotedPrintableForm::kHeaderWord)
                    .Decode(encoded, units.data(), units.size());
    } else {
        count = CBase64().Decode(encoded, units.data(), units.size());
        // Zero bytes out of a non-empty text means that the base64 did not decode; the word then
        // stays as it was written.
        if (count == 0 && !encoded.empty()) {
            return std::nullopt;
        }
    }
    end = close + 2;
    return UnitsToUtf8(units, count, charset);
}

// A header text with its encoded words decoded; white space between two
// words goes (RFC 2047 6.2). Anything that is no word stays as it stands.
std::string DecodeHeaderText(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    std::size_t position = 0;
    bool afterWord = false;
    CloseFinder closes(text);
    while (position < text.size()) {
        const std::size_t start = text.find("=?", position);
        if (start == std::string_view::npos) {
            result.append(text.substr(position));
            break;
        }
        std::size_t end = 0;
        const std::optional<std::string> word = DecodeWordAt(text, start, closes, end);
        if (!word) {
            // The text is copied up to and including this "=?" and the scan goes on right behind
            // it, so a real word that starts inside the failed one is still found.
            result.append(text.substr(position, start + 2 - position));
            position = start + 2;
            afterWord = false;
            continue;
        }
        const std::string_view gap = text.substr(position, start - position);
        // Two words parted by a blank join up: "=?utf-8?Q?a?= =?utf-8?Q?b?=" gives "ab", while
        // "=?utf-8?Q?a?= b" keeps its blank and gives "a b".
        if (!afterWord || !std::all_of(gap.begin(), gap.end(), IsBlank)) {
            result.append(gap);
        }
        result.append(*word);
        position = end;
        afterWord = true;
    }
    return result;
}

std::string Unquote(std::string_view text) {
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') {
        return std::string(text);
    }
    std::string result;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        // The bound leaves out the closing quote: a backslash right before it escapes nothing and
        // is kept.
        if (text[i] == '\\' && i + 2 < text.size()) {
            ++i;
        }
        result.push_back(text[i]);
    }
    return result;
}

// The entries of an address list: "," (RFC 5322) or ";" separate them
// outside quoted strings, brackets and comments.
std::vector<std::string_view> SplitAddressList(std::string_view list) {
    std::vector<std::string_view> entries;
    bool quoted = false;
    int brackets = 0;
    int comments = 0;
    std::size_t start = 0;
    // A separator counts only with no quote open and both depths at zero, so `"A, B" <x>, y` gives
    // two entries, not three. A ">" or ")" that closes nothing is ignored, which keeps the depths
    // from going below zero; an opener that never closes makes the rest one entry.
    for (std::size_t i = 0; i < list.size(); ++i) {
        const char c = list[i];
        if (quoted) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                quoted = false;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == '<') {
            ++brackets;
        } else if (c == '>' && brackets > 0) {
            --brackets;
        } else if (c == '(') {
            ++comments;
        } else if (c == ')' && comments > 0) {
            --comments;
        } else if ((c == ',' || c == ';') && brackets == 0 && comments == 0) {
            entries.push_back(list.substr(start, i - start));
            start = i + 1;
        }
    }
    entries.push_back(list.substr(std::min(start, list.size())));
    return entries;
}

void AddAddressList(CMailMessage& message, std::string_view list, int kind) {
    for (const std::string_view entry : SplitAddressList(list)) {
        const std::string_view trimmed = Trim(entry);
        if (trimmed.empty()) {
            continue;
        }
        CMailAddress address;
        address.Parse(trimmed);
        // The list is split and the name unquoted before encoded words are decoded, so a comma or
        // quote that appears only through decoding stays part of the name.
        message.AddRecipient(address.m_address, DecodeHeaderText(Unquote(address.m_displayName)),
                             kind);
    }
}

void AddStatus(std::string& status, const std::string& text) {
    // The same note can come up for many parts or nesting levels of one mail; it is recorded once.
    if (status.find(text) != std::string::npos) {
        return;
    }
    status += status.empty() ? "" : "; ";
    status += text;
}

void AppendText(std::string& to, std::string_view text) {
    if (!to.empty() && !text.empty()) {
        to += "\r\n";
    }
    to.append(text);
}

// Where the next delimiter line "--boundary" or "--boundary--" (blanks may
// follow, RFC 2046 5.1.1) begins at or after `from`; `lineEnd` behind it.
std::size_t FindDelimiter(std::string_view text, std::string_view dash, std::size_t from,
                          std::size_t& lineEnd, bool& closing) {
    // A match counts at the start of a line and when nothing but blanks and a line end follow.
    // With the boundary "ab" the line "--abc" is found but rejected at the "c", so boundaries that
    // begin alike stay apart. lineEnd is set on success alone, and closing means something only
    // then.
    for (std::size_t found = text.find(dash, from); found != std::string_view::npos;
         found = text.find(dash, found + 1)) {
        if (found != 0 && text[found - 1] != '\n') {
            continue;
        }
        std::size_t position = found + dash.size();
        closing = text.compare(position, 2, "--") == 0;
        position += closing ? 2 : 0;
        while (position < text.size() && IsBlank(text[position])) {
            ++position;
        }
        if (position < text.size() && text[position] == '\r') {
            ++position;
        }
        if (position == text.size()) {
            lineEnd = position;
            return found;
        }
        if (text[position] == '\n') {
            lineEnd = position + 1;
            return found;
        }
    }
    return std::string_view::npos;
}

// Reads the parts of one multipart body into the text and HTML bodies;
// what a bound stops is kept in `rest` as it stands.
class MultipartReader {
public:
    explicit MultipartReader(std::string& status) : m_status(status) {}

    void Read(std::string_view text, const std::string& boundary, int depth) {
        const std::string dash = "--" + boundary;
        std::size_t lineEnd = 0;
        bool closing = false;
        // What stands before the first boundary line is passed over, as is what follows the
        // closing one.
        std::size_t delimiter = FindDelimiter(text, dash, 0, lineEnd, closing);
        if (delimiter == std::string_view::npos) {
            AddStatus(m_status, "No boundary line in a multipart body: it is kept as text");
            AppendText(rest, text);
            return;
        }
        while (!closing) {
            // m_parts counts over all nesting levels, because ReadPart calls Read again on the
            // same object. When the count runs out in an inner multipart, an outer loop meets the
            // bound at its own next part and adds its own remainder.
            if (++m_parts > kMaxParts) {
                AddStatus(m_status, "More than " + std::to_string(kMaxParts) +
                                        " parts: the rest is kept as text");
                AppendText(rest, text.substr(delimiter));
                return;
            }
            // partStart is saved because the next search overwrites lineEnd; after it, lineEnd and
            // closing describe the delimiter behind this part.
            const std::size_t partStart = lineEnd;
            const std::size_t next = FindDelimiter(text, dash, partStart, lineEnd, closing);
            if (next == std::string_view::npos) {
                AddStatus(m_status,
                          "The closing boundary line never came: the last part is kept as text");
                AppendText(rest, text.substr(partStart));
                return;
            }
            std::string_view part = text.substr(partStart, next - partStart);
            // The line break before a delimiter belongs to the delimiter.
            if (!part.empty() && part.back() == '\n') {
                part.remove_suffix(1);
                if (!part.empty() && part.back() == '\r') {
                    part.remove_suffix(1);
                }
            }
            ReadPart(part, depth);
            delimiter = next;
        }
    }

    std::string plain;
    std::string html;
    std::string rest;
    bool plainFound = false;
    bool htmlFound = false;

private:
    // Splits one part at an empty line into header and body and sends it on by type: multiparts
    // back to Read, plain and HTML text to their bodies. Attachments and other types are left out
    // without a note.
    void ReadPart(std::string_view part, int depth) {
        std::size_t headerEnd = std::string_view::npos;
        std::size_t bodyStart = 0;
        if (part.starts_with("\r\n")) {
            headerEnd = 0;
            bodyStart = 2;
        } else if (part.starts_with("\n")) {
            headerEnd = 0;
            bodyStart = 1;
        } else if (const std::size_t crlf = part.find("\r\n\r\n"); crlf != std::string_view::npos) {
            // headerEnd keeps the line break of the last field: in "A: b" CR LF CR LF "Hi" the
            // pair is found at 4, so the header ends at 6 and the body starts at 8.
            headerEnd = crlf + 2;
            bodyStart = crlf + 4;
        } else if (const std::size_t lf = part.find("\n\n"); lf != std::string_view::npos) {
            headerEnd = lf + 1;
            bodyStart = lf + 2;
        }
        if (headerEnd == std::string_view::npos || headerEnd > kMaxPartHeader) {
            AddStatus(m_status, "A part header without end within " +
                                    std::to_string(kMaxPartHeader) +
                                    " bytes: the part is kept as text");
            AppendText(rest, part);
            return;
        }
        // cut needs no check here: the header is at most kMaxPartHeader long, the same number as
        // kMaxHeaderField, so no field in it can exceed the bound. Raising the first constant
        // alone would change that.
        const HeaderFields fields = ReadFields(part.substr(0, headerEnd));
        const std::string_view body = part.substr(bodyStart);
        const std::string* typeField = fields.Find("Content-Type");
        // A part without Content-Type counts as plain text. A field that is present but empty
        // gives an empty token instead, and the part is then left out.
        const FieldValue type = ParseFieldValue(typeField != nullptr ? *typeField : "text/plain");
        const std::string* encodingField = fields.Find("Content-Transfer-Encoding");
        const std::string encoding = encodingField != nullptr ? *encodingField : "7bit";
        const std::string* dispositionField = fields.Find("Content-Disposition");
        const bool attachment =
            dispositionField != nullptr && ParseFieldValue(*dispositionField).token == "attachment";

        if (type.token.starts_with("multipart/")) {
            const std::string boundary = type.Parameter("boundary");
            if (boundary.empty()) {
                AddStatus(m_status, "A multipart part without boundary: it is kept as text");
                AppendText(rest, body);
            } else if (depth >= kMaxMultipartDepth) {
                // The message's own multipart is read at depth 1, so with a bound of 8 a multipart
                // found inside depth 8 is the first that is not opened.
                AddStatus(m_status, "Multiparts nested deeper than " +
                                        std::to_string(kMaxMultipartDepth) +
                                        " levels: the rest is kept as text");
                AppendText(rest, body);
            } else {
                Read(body, boundary, depth + 1);
            }
            return;
        }
        if (attachment || (type.token != "text/plain" && type.token != "text/html")) {
            return;
        }
        std::string text(body);
        DecodeBodyText(text, encoding, type.Parameter("charset"));
        if (type.token == "text/plain") {
            AppendText(plain, text);
            // The flag is set even for an empty text, so ParseMultipart can tell an empty plain
            // part from none.
            plainFound = true;
        } else {
            AppendText(html, text);
            htmlFound = true;
        }
    }

    std::string& m_status;
    std::size_t m_parts = 0;
};

} // namespace

void DecodeBodyText(std::string& text, std::string_view transferEncoding,
                    std::string_view charset) {
    const std::string encoding = ToLower(Trim(transferEncoding));
    if (encoding == "quoted-printable") {
        std::vector<DecodedUnit> units(text.size() + 1);
        const std::size_t count = CQuotedPrintable().Decode(text, units.data(), units.size());
        text = UnitsToUtf8(units, count, charset);
        return;
    }
    if (encoding == "base64") {
        std::string compact;
        compact.reserve(text.size());
        std::copy_if(text.begin(), text.end(), std::back_inserter(compact),
                     [](char c) { return !IsBlank(c) && c != '\r' && c != '\n'; });
        if (compact.empty()) {
            text.clear();
            return;
        }
        // Four characters carry three bytes and a remainder at most two, so the size suffices: 10
        // characters make 2 * 3 + 3 = 9 units for at most 7 bytes.
        std::vector<DecodedUnit> units(compact.size() / 4 * 3 + 3);
        const std::size_t count = CBase64().Decode(compact, units.data(), units.size());
        if (count > 0) {
            text = UnitsToUtf8(units, count, charset);
        }
        return;
    }
    if (!charset.empty() && !IsUtf8Charset(charset)) {
        // Unencoded 8-bit text in a declared charset: its bytes are that
        // charset's, not UTF-8.
        std::vector<DecodedUnit> units;
        units.reserve(text.size());
        for (const char c : text) {
            units.push_back(DecodedUnit::Byte(static_cast<unsigned char>(c)));
        }
        text = UnitsToUtf8(units, units.size(), charset);
    }
}

bool TakeLine(std::string& text, std::string& line) {
    const std::size_t end = text.find("\r\n");
    if (end == std::string::npos) {
        return false;
    }
    line.assign(text, 0, end);
    text.erase(0, end + 2);
    return true;
}

std::string RemoveByteStuffing(std::string_view body) {
    std::string result;
    result.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        // The test looks at the character before in body, not in result, so a line loses one "."
        // at most: "..a" becomes ".a", because the second "." follows a "." and not a line break.
        if (body[i] == '.' && (i == 0 || body[i - 1] == '\n')) {
            continue;
        }
        result.push_back(body[i]);
    }
    return result;
}

// Returns 1 when From, To, Date and Subject are all there and 0 otherwise, but the fields that
// were found are taken over in both cases. It has to run before ParseBody, which uses the
// m_transferEncoding set here.
int CMailMessage::ParseHeader() {
    const HeaderFields header = ReadFields(m_header);
    if (header.cut) {
        AddStatus(m_parseStatus, "A header field longer than " + std::to_string(kMaxHeaderField) +
                                     " bytes: the header is read up to it");
    }
    int found = 0;
    if (const std::string* from = header.Find("From")) {
        m_sender = DecodeHeaderText(*from);
        ++found;
    }
    if (const std::string* to = header.Find("To")) {
        AddAddressList(*this, *to, RECIPIENT_TO);
        ++found;
    }
    if (header.Find("Date") != nullptr) {
        // The date stands for when the mail was read.
        m_date = COleDateTime::GetCurrentTime();
        ++found;
    }
    if (const std::string* subject = header.Find("Subject")) {
        m_subject = DecodeHeaderText(*subject);
        ++found;
    }
    const std::string* encoding = header.Find("Content-Transfer-Encoding");
    m_transferEncoding = encoding != nullptr ? *encoding : std::string();
    if (const std::string* cc = header.Find("Cc")) {
        AddAddressList(*this, *cc, RECIPIENT_CC);
    }
    return found == 4 ? 1 : 0;
}

void CMailMessage::ParseBody() {
    // The stuffing goes first, because it belongs to the transfer and not to the text: after
    // decoding, a line that begins with a "." of its own would lose it. Each call takes off one
    // more leading ".", so ParseBody should run once per received body.
    m_body = RemoveByteStuffing(m_body);
    const HeaderFields header = ReadFields(m_header);
    const std::string* typeField = header.Find("Content-Type");
    const FieldValue type = ParseFieldValue(typeField != nullptr ? *typeField : "");
    if (type.token.starts_with("multipart/")) {
        // The transfer encoding of the message itself is not applied to a multipart; each part
        // names its own.
        ParseMultipart();
        return;
    }
    DecodeBodyText(m_body, m_transferEncoding, type.Parameter("charset"));
}

void CMailMessage::ParseMultipart() {
    const HeaderFields header = ReadFields(m_header);
    const std::string* typeField = header.Find("Content-Type");
    const std::string boundary =
        ParseFieldValue(typeField != nullptr ? *typeField : "").Parameter("boundary");
    if (boundary.empty()) {
        AddStatus(m_parseStatus, "A multipart mail without boundary: the body is kept as text");
        m_htmlBody = m_body;
        return;
    }
    MultipartReader reader(m_parseStatus);
    reader.Read(m_body, boundary, 1);
    // Without a plain part m_body stays the raw multipart text, which already contains whatever is
    // in rest; so rest is appended only to a plain text that has replaced it.
    if (reader.plainFound) {
        m_body = std::move(reader.plain);
        AppendText(m_body, reader.rest);
    }
    // This comes last, so that without an HTML part the HTML body is a copy of the final m_body.
    m_htmlBody = reader.htmlFound ? std::move(reader.html) : m_body;
}
