// The text layout and the template overlay of the large-display page. Both
// work on characters (UTF-32 inside), so a width of 20 holds 20 umlauts as
// well as 20 letters.
#include "server/providers/display/large_display.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "base/text.h"
#include "base/trace.h"

namespace {

// Cuts a message text into display lines and lays a display template over them, with template
// fields turned into script expressions. LayoutText reads the address specification and the
// attribute list, cuts the text and appends the lines through AddLine. ParseTemplate then writes
// over the same lines from index 0 through SetLine, so the layout has to run first: a later one
// would append its lines behind those of the template. Both methods decode UTF-8, work on code
// points and encode again when a line is stored. BuildFieldExpression remembers between calls how
// much of a variable earlier fields have placed, which makes the order of the fields matter.
std::u32string Decode(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        int extra = 0;
        char32_t c = byte;
        if (byte >= 0xF0 && byte < 0xF8) {
            extra = 3;
            c = byte & 0x07;
        } else if (byte >= 0xE0) {
            extra = byte < 0xF0 ? 2 : -1;
            c = byte & 0x0F;
        } else if (byte >= 0xC2) {
            // Lead bytes start at 0xC2 because 0xC0 and 0xC1 could only begin overlong forms. They
            // fall to the branch below and are invalid there, like a stray continuation byte.
            extra = 1;
            c = byte & 0x1F;
        } else if (byte >= 0x80) {
            extra = -1;
        }
        bool valid = extra >= 0;
        for (int k = 1; valid && k <= extra; ++k) {
            if (i + static_cast<std::size_t>(k) >= text.size()) {
                valid = false;
                break;
            }
            const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((next & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            // Each continuation byte adds six bits. For C3 BC the lead leaves 0x03, and (0x03 <<
            // 6) | 0x3C gives 0xFC, the letter ü.
            c = (c << 6) | (next & 0x3F);
        }
        if (!valid) {
            // Only the one byte is given up, so the character after a broken sequence survives: C3
            // 41 becomes U+FFFD and "A".
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        out.push_back(c);
        i += 1 + static_cast<std::size_t>(extra);
    }
    return out;
}

// The reverse of Decode, with the sequence length chosen by the size of the code point: 0xFC
// becomes C3 BC. A U+FFFD from malformed input is written as its own three bytes, so the original
// bytes do not come back.
std::string Encode(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char32_t c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Only the ASCII white space counts. A no-break space (U+00A0) is therefore no place where
// LayoutText may wrap.
bool IsWhiteSpace(char32_t c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

bool IsDigit(char32_t c) {
    return c >= '0' && c <= '9';
}

// Digits from `at` on; the index after them.
std::size_t SkipDigits(const std::string& text, std::size_t at) {
    // Without a digit the index comes back unchanged, which is how MatchArea recognizes an empty
    // number. An index equal to the size is allowed.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        ++at;
    }
    return at;
}

// The first match of "([0-9]+)#([0-9]+)@([0-9]+)" in `segment`. Greedy
// digit runs never need to give back a digit here, so the leftmost start
// that matches is the regular expression's match.
bool MatchArea(const std::string& segment, std::int32_t& address, std::int32_t& row,
               std::int32_t& width) {
    // The separator in front of a segment is passed over by trying the next start. In "!1#2@20"
    // start 0 fails on "!", and start 1 finds "#" at 2, "@" at 4 and the end at 7: address 1, row
    // 2, width 20.
    for (std::size_t start = 0; start < segment.size(); ++start) {
        const std::size_t a = SkipDigits(segment, start);
        if (a == start || a >= segment.size() || segment[a] != '#') {
            continue;
        }
        const std::size_t b = SkipDigits(segment, a + 1);
        if (b == a + 1 || b >= segment.size() || segment[b] != '@') {
            continue;
        }
        const std::size_t c = SkipDigits(segment, b + 1);
        if (c == b + 1) {
            continue;
        }
        // The outputs are written only after all three numbers are found, so a failed match leaves
        // the caller's values alone.
        address = TextToLong(segment.substr(start, a - start), 10);
        row = TextToLong(segment.substr(a + 1, b - a - 1), 10);
        width = TextToLong(segment.substr(b + 1, c - b - 1), 10);
        return true;
    }
    return false;
}

// These characters extend the format of a pending template field; another one ends it. All are
// ASCII, so ParseTemplate can narrow them to char without loss.
bool IsFormatCharacter(char32_t c) {
    return std::u32string_view(U"#$*+-.0@").find(c) != std::u32string_view::npos;
}

// An identifier of the expression language, optionally after one "$".
bool IsIdentifier(const std::string& name) {
    // A lone "$" leaves nothing after the skip and is refused by the size check below.
    std::size_t i = !name.empty() && name[0] == '$' ? 1 : 0;
    if (i >= name.size()) {
        return false;
    }
    // The character functions take an int that must be in the range of unsigned char; a plain char
    // from a UTF-8 name could be negative.
    const auto start = static_cast<unsigned char>(name[i]);
    if (!(std::isalpha(start) || start == '_')) {
        return false;
    }
    for (++i; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (!(std::isalnum(c) || c == '_')) {
            return false;
        }
    }
    return true;
}

std::string Number(long value) {
    return std::to_string(value);
}

} // namespace

void CLargeDisplay::AddLine(std::int32_t displayAddress, std::int32_t lineNumber,
                            std::int32_t attribute, const std::string& text) {
    m_lines.push_back(CLargeDisplayLine{displayAddress, lineNumber, -1, attribute, text});
}

void CLargeDisplay::SetLine(std::size_t index, const CLargeDisplayLine& line) {
    if (index >= m_lines.size()) {
        CLargeDisplayLine added = line;
        if (added.m_nLineNumber == -1) {
            // The line goes to the end even if `index` lies further on, so its position can differ
            // from its number. ParseTemplate counts up from 0 one at a time and so never leaves a
            // gap.
            added.m_nLineNumber = static_cast<std::int32_t>(index);
        }
        m_lines.push_back(added);
        return;
    }
    CLargeDisplayLine& target = m_lines[index];
    // A value of -1 means "not given" and keeps what the line has. This way a template line, which
    // brings no address and no row, leaves those of the layout in place.
    const auto take = [](std::int32_t& field, std::int32_t value) {
        if (value != -1) {
            field = value;
        }
    };
    take(target.m_nDisplayAddress, line.m_nDisplayAddress);
    take(target.m_nLineNumber, line.m_nLineNumber);
    take(target.m_nTemplateAttribute, line.m_nTemplateAttribute);
    take(target.m_nAttribute, line.m_nAttribute);
    if (target.m_nLineNumber == -1) {
        target.m_nLineNumber = static_cast<std::int32_t>(index);
    }
    // The text has no "not given" value: an empty template line blanks the text that the layout
    // put there.
    target.m_text = line.m_text;
}

// A specification that begins with "!" lists windows, each with its own address, row and width.
// Otherwise there is one address, with an optional line count after "#" and width after "@";
// without "#" the line count set earlier stays in force. Lines are added for the full count even
// when the text runs out, and text left after the last line is dropped.
void CLargeDisplay::LayoutText(const std::string& addressSpecification,
                               const std::string& attributeList, const std::string& text) {
    // 1. The attribute values.
    std::array<std::int32_t, kMaxLines> attributes{};
    int valueCount = 0;
    if (!attributeList.empty()) {
        std::size_t at = 0;
        // The limit keeps the index inside the array; further values are ignored. Places without a
        // value stay 0, so "7,8" gives 7, 8 and then zeros, with a count of 2.
        while (valueCount < kMaxLines) {
            attributes[static_cast<std::size_t>(valueCount++)] =
                TextToLong(std::string_view(attributeList).substr(at), 0);
            const std::size_t comma = attributeList.find(',', at);
            if (comma == std::string::npos) {
                break;
            }
            at = comma + 1;
        }
    }

    // 2. The areas.
    std::array<std::int32_t, kMaxLines> address{};
    std::array<std::int32_t, kMaxLines> row{};
    std::array<std::int32_t, kMaxLines> group{};
    std::array<std::int32_t, kMaxLines> width{};
    address.fill(-1);
    row.fill(-1);
    width.fill(kDefaultLineWidth);
    bool multiArea = !addressSpecification.empty() && addressSpecification[0] == '!';
    bool perLineAttributes = false;
    int segments = 0;
    if (multiArea) {
        int groups = 0;
        std::size_t at = 0;
        while (at < addressSpecification.size() && segments < kMaxLines) {
            // The search starts one past `at`, since `at` is the segment's own separator.
            // "!1#1@20/1#2@20!2#1@16" splits into "!1#1@20", "/1#2@20" and "!2#1@16", with the
            // groups 0, 0 and 1.
            const std::size_t end = addressSpecification.find_first_of("!/", at + 1);
            const std::string segment = addressSpecification.substr(
                at, end == std::string::npos ? std::string::npos : end - at);
            if (segment[0] == '!') {
                ++groups;
            }
            const auto k = static_cast<std::size_t>(segments++);
            // The specification begins with "!", so `groups` is at least 1 here and the group
            // number is never negative.
            group[k] = groups - 1;
            std::int32_t a = 0;
            std::int32_t r = 0;
            std::int32_t w = 0;
            // A segment without the three numbers still takes a line; it
            // keeps no address and no row, and the default width.
            if (MatchArea(segment, a, r, w)) {
                address[k] = a;
                // Rows are written from 1 and stored from 0.
                row[k] = r - 1;
                width[k] = w;
            }
            if (end == std::string::npos) {
                break;
            }
            at = end;
        }
        // More values than groups means one value per line, otherwise one per group. With three
        // segments in two groups, "1,2" gives 1, 1, 2 and "1,2,3" gives 1, 2, 3.
        perLineAttributes = valueCount > groups;
        m_nLineCount = segments;
    } else {
        address[0] = TextToLong(addressSpecification, 0);
        const std::size_t hash = addressSpecification.find('#');
        if (hash != std::string::npos) {
            m_nLineCount = TextToLong(std::string_view(addressSpecification).substr(hash + 1), 0);
        }
        const std::size_t at = addressSpecification.find('@');
        if (at != std::string::npos) {
            width[0] = TextToLong(std::string_view(addressSpecification).substr(at + 1), 0);
        }
    }

    // 3. The width of the first area, and the line limit.
    m_nLineWidth = width[0];
    // The attribute array is indexed by line number, so the limit must hold for a count set
    // through SetLineCount too. A count of 0 or less adds no line.
    if (m_nLineCount > kMaxLines) {
        m_nLineCount = kMaxLines;
    }

    // 4. The lines.
    std::u32string rest = Decode(text);
    // `s` is the window being filled. With windows it moves in step with `m`, also through the
    // empty lines added below, and the line count is the number of segments, so it stays in range.
    std::size_t s = 0;
    const auto sameGroupFollows = [&](std::size_t k) {
        return static_cast<int>(k) + 1 < segments && group[k + 1] == group[k];
    };
    for (int m = 0; m < m_nLineCount; ++m) {
        // A width of 0 or less would place nothing: the default width then.
        const std::int32_t areaWidth = multiArea ? width[s] : width[0];
        const std::size_t w =
            areaWidth > 0 ? static_cast<std::size_t>(areaWidth) : kDefaultLineWidth;
        std::u32string line;
        bool explicitBreak = false;
        // This looks for the two characters backslash and "n", not for a newline. A break right
        // after a full line (p == w) still belongs to this line; one further on is left for a
        // later line.
        const std::size_t p = rest.find(U"\\n");
        if (p != std::u32string::npos && p <= w) {
            line = rest.substr(0, p);
            rest.erase(0, p + 2);
            explicitBreak = true;
        } else {
            // One character more than the width is looked at, so that a space right behind a full
            // line counts as a break: at width 5, "Hello World" gives "Hello" and leaves "World".
            const std::u32string c = rest.substr(0, w + 1);
            if (!c.empty()) {
                std::size_t i = c.size() - 1;
                if (rest.size() > w) {
                    // The search for a space stops at the middle of the line, so an early space
                    // does not leave a line mostly empty. At width 10, "ab cdefghijkl" has no
                    // space past index 5 and is cut hard into "ab cdefghi" and "jkl".
                    while (i > w / 2 && !IsWhiteSpace(c[i])) {
                        --i;
                    }
                }
                if (i > w / 2 && IsWhiteSpace(c[i])) {
                    line = c.substr(0, i);
                    std::size_t from = i;
                    // The whole run of white space at the break is dropped, so the next line
                    // begins with a word.
                    while (from < rest.size() && IsWhiteSpace(rest[from])) {
                        ++from;
                    }
                    rest.erase(0, from);
                } else if (rest.size() > w) {
                    line = rest.substr(0, w);
                    rest.erase(0, w);
                } else {
                    line = rest;
                    rest.clear();
                }
            }
            if (multiArea && !sameGroupFollows(s) && !rest.empty() && rest[0] == ' ') {
                rest.erase(0, 1);
            }
        }
        if (!multiArea) {
            AddLine(address[0], m, attributes[static_cast<std::size_t>(m)], Encode(line));
            continue;
        }
        const auto attributeOf = [&](std::size_t k) {
            return perLineAttributes ? attributes[k]
                                     : attributes[static_cast<std::size_t>(group[k])];
        };
        AddLine(address[s], row[s], attributeOf(s), Encode(line));
        if (explicitBreak) {
            // An explicit break ends the whole group: its remaining windows get empty lines, and
            // the text goes on in the next group. Over windows of the groups 0, 0 and 1, "A\nB"
            // gives "A", "" and "B". `m` rises as well because these lines count towards the
            // total.
            while (m < m_nLineCount - 1 && sameGroupFollows(s)) {
                ++s;
                AddLine(address[s], row[s], attributeOf(s), "");
                ++m;
            }
        }
        ++s;
    }
}

std::string CLargeDisplay::BuildFieldExpression(const std::string& name,
                                                const std::string& format) {
    if (name.find('\'') != std::string::npos || name.find('\\') != std::string::npos ||
        name.find("{{") != std::string::npos || name.find("}}") != std::string::npos) {
        TracePrintf("CLargeDisplay::BuildFieldExpression: the field name %s is refused\n",
                    name.c_str());
        return {};
    }
    // Names that are no identifiers of the expression language are read as
    // variable names, so that no name becomes a piece of expression.
    const bool wrap = name.empty() || IsDigit(static_cast<unsigned char>(name[0])) ||
                      name.find_first_of(".:-+,;#*/!<>") != std::string::npos ||
                      !IsIdentifier(name);
    // A name like "temp" is written as it is, while "1st" becomes VAR('1st'). The written form is
    // also what the flow compares, so both fields must spell the variable the same way.
    const std::string written = wrap ? "VAR('" + name + "')" : name;
    // The format's length in characters is the width of the field: "$$$$" is four wide.
    const long length = static_cast<long>(Decode(format).size());
    const std::string pad(static_cast<std::size_t>(length), ' ');
    const std::string l = Number(length);
    std::string expression;
    if (!format.empty() && (format[0] == '$' || format[0] == '@')) {
        std::int32_t offset = 0;
        // A field continues only the variable that the previous one left unfinished. Two "$$$$"
        // fields of msg in a row take LEFT of msg from its start and then of MID(msg,5); another
        // variable in between starts over at 0.
        if (!m_sFlowingVariable.empty()) {
            if (m_sFlowingVariable == written) {
                offset = m_nFlowingOffset;
            } else {
                m_nFlowingOffset = 0;
            }
        }
        const std::string from = Number(offset + 1);
        if (format[0] == '@') {
            // From an offset the rest of the text, MID(name, offset + 1), is
            // written out where it is used: an assignment to a temporary name
            // would be a side effect, which a template from the call may not
            // have.
            const std::string text = offset == 0 ? written : "MID(" + written + "," + from + ")";
            // A "@" field puts out all of the remaining text and adds spaces only when it is
            // shorter than the field. Nothing remains to continue, so the flow ends here.
            expression = "{{CONCAT(" + text + ", SEL(LEN(" + text + ") >= " + l + ", '', LEFT('" +
                         pad + "', " + l + " - LEN(" + text + "))))}}";
            m_sFlowingVariable.clear();
        } else {
            // Padding first and cutting afterwards gives exactly the field width: "ab" in "$$$$"
            // becomes "ab" and two spaces.
            expression = offset == 0 ? "{{LEFT(CONCAT(" + written + ",'" + pad + "')," + l + ")}}"
                                     : "{{LEFT(CONCAT(MID(" + written + "," + from + "),'" + pad +
                                           "')," + l + ")}}";
            m_sFlowingVariable = written;
        }
        m_nFlowingOffset += static_cast<std::int32_t>(length);
    } else {
        expression = "{{FORMAT(" + written + ",'" + format + "')}}";
    }
    // After a "@" field or a change of variable the name and the offset are reset together; an
    // offset left behind would shift the next flowing field. A FORMAT field of the flowing
    // variable itself keeps the flow.
    if (written != m_sFlowingVariable) {
        m_sFlowingVariable.clear();
        m_nFlowingOffset = 0;
    }
    return expression;
}

// One pass over the template, in which a field stays pending while format characters follow its
// name. "\v(temp)##.#°C" becomes {{FORMAT(temp,'##.#')}} followed by "°C".
void CLargeDisplay::ParseTemplate(const std::string& displayTemplate, const std::string& text) {
    (void)text;
    // A flow left by an earlier template must not shift the first field of this one.
    m_sFlowingVariable.clear();
    m_nFlowingOffset = 0;
    const std::u32string in = Decode(displayTemplate);
    CLargeDisplayLine current;
    std::u32string line;
    std::size_t index = 0;
    bool pending = false;
    std::string name;
    std::string format;
    const auto flushField = [&] {
        if (pending) {
            // A refused name yields an empty expression, so the field vanishes from the line while
            // the text around it stays.
            line += Decode(BuildFieldExpression(name, format));
            pending = false;
            name.clear();
        }
    };
    const auto store = [&] {
        current.m_text = Encode(line);
        SetLine(index, current);
    };
    std::size_t i = 0;
    while (i < in.size()) {
        const char32_t c = in[i];
        if (c != '\\') {
            if (!pending) {
                line.push_back(c);
            } else if (IsFormatCharacter(c)) {
                format.push_back(static_cast<char>(c));
            } else {
                flushField();
                line.push_back(c);
            }
            ++i;
            continue;
        }
        flushField();
        if (i + 1 >= in.size()) {
            break; // a backslash at the end is dropped
        }
        const char32_t command = in[i + 1];
        if (command == 'n') {
            store();
            ++index;
            // Template attributes hold for one line only; without the reset an "\a" would carry
            // over to the lines after it.
            current.m_nTemplateAttribute = -1;
            current.m_nAttribute = -1;
            line.clear();
            format.clear();
            i += 2;
        } else if (command == 'v') {
            format.clear();
            i += 2;
            // "\v" without a name in parentheses right after it makes no field.
            const std::size_t close = in.find(')', i);
            // The name runs to the first ")" and cannot contain one. In "\v()" the name is empty,
            // so no field is made and "()" goes on as text.
            if (i < in.size() && in[i] == '(' && close != std::u32string::npos && close > i + 1) {
                name = Encode(in.substr(i + 1, close - i - 1));
                pending = true;
                i = close + 1;
            }
        } else if (command == 'a') {
            std::int32_t value = 0;
            std::size_t k = i + 2;
            for (; k < i + 5 && k < in.size() && IsDigit(in[k]); ++k) {
                value = value * 10 + static_cast<std::int32_t>(in[k] - '0');
            }
            current.m_nTemplateAttribute = value;
            // The escape is five characters long whatever the digits are: "\a012" gives 12. The
            // bound covers a template that ends inside the escape.
            i = std::min(i + 5, in.size());
        } else {
            // Another escape goes on as text, for the line's renderer; at the
            // very end of a template it keeps what there is of it.
            line.append(in, i, std::min<std::size_t>(3, in.size() - i));
            // The escape and one character after it are copied unread, so a backslash in that
            // third place starts no new escape. `i` may pass the end here, which the loop
            // condition allows.
            i += 3;
        }
    }
    flushField();
    store();
    m_nTemplateLines = index + 1;
}
