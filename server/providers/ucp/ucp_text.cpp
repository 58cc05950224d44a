// The UCP character table, the field joining, the operations and the
// readers of the centre's answers.
#include "server/providers/ucp/ucp_text.h"

#include <array>
#include <cstdio>
#include <utility>

#include "base/hex_codec.h"
#include "base/text.h"
#include "platform/text_encoding.h"

namespace {

// Converts message texts to the centre's character set and back, joins the fields of operations
// 01, 51 and 55, and takes the centre's answers apart. On the way out MapUcpText comes first,
// UcpMessageField then writes the mapped units as hex digits, and a builder puts them in their
// field. The message of operation 57 goes the other way, from hex pairs to bytes to UnmapUcpText.
// Both directions share kUcpTable but match different columns: sending looks up `character` and
// writes `sent`, receiving looks up `readBack` and writes `character`.
struct UcpCharacter {
    char32_t character;
    std::uint8_t sent;
    std::uint8_t readBack;
};

// Searched from the top: the first row that matches wins.
constexpr std::array<UcpCharacter, 55> kUcpTable = {{
    {0x40, 0x40, 0x40}, {0xA3, 0x01, 0xA3}, {0x24, 0x02, 0x24}, {0xA5, 0x03, 0xA5},
    {0xE8, 0x04, 0xE8}, {0xE9, 0x05, 0xE9}, {0xF9, 0x06, 0xF9}, {0xEC, 0x07, 0xEC},
    {0xF2, 0x08, 0xF2}, {0xC7, 0x09, 0xC7}, {0xD8, 0x0B, 0xD8}, {0xF8, 0x0C, 0xF8},
    {0xC5, 0x0E, 0xC5}, {0xE5, 0x0F, 0xE5}, {0x10, 0x10, 0x81}, {0x5F, 0x11, 0x11},
    {0x12, 0x12, 0x82}, {0x13, 0x13, 0x83}, {0x14, 0x14, 0x84}, {0x15, 0x15, 0x85},
    {0x16, 0x16, 0x86}, {0x17, 0x17, 0x87}, {0x18, 0x18, 0x88}, {0x19, 0x19, 0x89},
    {0x1A, 0x1A, 0x8A}, {0xC6, 0x1C, 0xC6}, {0xE6, 0x1D, 0xE6}, {0xDF, 0x7E, 0x7E},
    {0xC9, 0x1F, 0xC9}, {0xA4, 0x24, 0xA4}, {0xA1, 0xA1, 0xA1}, {0xC4, 0x5B, 0x5B},
    {0xD6, 0x5C, 0x5C}, {0xD1, 0x5F, 0x5F}, {0xDC, 0x5D, 0x5D}, {0xA7, 0x5E, 0xA7},
    {0xBF, 0x60, 0xBF}, {0xE4, 0x7B, 0x7B}, {0xF6, 0x7C, 0x7C}, {0xF1, 0x1E, 0xF1},
    {0xFC, 0x7D, 0x7D}, {0xE0, 0x7F, 0xE0}, {0x28, 0x28, 0x28}, {0x29, 0x29, 0x29},
    {0x21, 0x21, 0x21}, {0x3C, 0x3C, 0x3C}, {0x3E, 0x3E, 0x3E}, {0x7C, 0x21, 0x21},
    {0x5C, 0x2F, 0x2F}, {0xAB, 0x3C, 0x3C}, {0xBB, 0x3E, 0x3E}, {0x5B, 0x28, 0x28},
    {0x5D, 0x29, 0x29}, {0x7B, 0x28, 0x28}, {0x7D, 0x29, 0x29},
}};

constexpr char kStx = '\x02';
constexpr char kEtx = '\x03';
constexpr std::size_t kTimeStampLength = 12;
constexpr std::size_t kReferenceLength = 16;

// An empty text counts as all digits, so UcpServiceCallId checks the length first.
bool AllDigits(std::string_view text) {
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// Each slash opens one empty field, which holds only once the telegram has begun. The count must
// not be negative, since the cast would make it huge.
void AppendEmptyFields(std::string& telegram, int count) {
    telegram.append(static_cast<std::size_t>(count), '/');
}

} // namespace

void MapUcpText(std::u32string& text) {
    // The centre's side counts 16-bit units: a character beyond U+FFFF is
    // its two surrogates.
    std::u16string wide;
    wide.reserve(text.size());
    for (const char32_t c : text) {
        // Values above U+10FFFF have no UTF-16 form, so only their low 16 bits go in.
        platform::AppendUtf16(wide, c <= 0x10FFFF ? c : c & 0xFFFF);
    }
    std::u32string units(wide.begin(), wide.end());
    for (char32_t& c : units) {
        // Only the low byte decides: U+0141 (low byte 0x41) finds no row and stays as it is, while
        // U+20AC (low byte 0xAC) becomes a blank.
        const auto low = static_cast<std::uint8_t>(c & 0xFF);
        const UcpCharacter* row = nullptr;
        for (const UcpCharacter& candidate : kUcpTable) {
            if (candidate.character == low) {
                row = &candidate;
                break;
            }
        }
        if (row != nullptr) {
            // A text may be mapped only once: 0xC4 becomes 0x5B here, and a second call would turn
            // that into 0x28.
            c = row->sent;
        } else if (low < 0x20 || low > 0x7F) {
            c = U' ';
        }
    }
    text = std::move(units);
}

void UnmapUcpText(std::string& text) {
    for (char& c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        for (const UcpCharacter& row : kUcpTable) {
            // Row order decides between rows with the same `readBack`: 0x21 comes back as 0x21 and
            // not as 0x7C, whose row stands further down. A byte without a row stays as it is.
            if (row.readBack == byte) {
                c = static_cast<char>(row.character & 0xFF);
                break;
            }
        }
    }
}

std::string MakeUcpMessageReference(std::u32string_view text, const COleDateTime& now) {
    // The hash wraps as 32-bit signed arithmetic does on the centre's side.
    std::uint32_t hash = 13;
    for (const char32_t c : text) {
        // The text "A" gives 13 * 3 + 65 = 104, written as 000104. Unsigned arithmetic keeps the
        // overflow well defined; the cast below brings the sign back.
        hash = hash * 3U + static_cast<std::uint32_t>(c);
    }
    const auto value = static_cast<std::int32_t>(hash);
    std::string reference = FormatText("%6.06ld", static_cast<long>(value));
    reference += FormatText("%02d%02d%02d%02d%02d", now.GetMonth(), now.GetDay(), now.GetHour(),
                            now.GetMinute(), now.GetSecond());
    if (reference.size() > kReferenceLength) {
        // Six hash digits and ten time digits fill the length exactly. A longer hash pushes out
        // the end of the time: ten digits leave only month, day and hour.
        reference.resize(kReferenceLength);
    }
    return reference;
}

void AppendUcpField(std::string& telegram, std::string_view field) {
    // An empty field still adds its slash once the telegram has begun, so later fields keep their
    // positions.
    if (!telegram.empty()) {
        telegram += '/';
    }
    // The conversion runs before the filter, so the test sees the bytes that go out; "12/34" is
    // appended as 1234.
    for (const char c : platform::Utf8ToWindows1252(field)) {
        if (c != '/' && c != kStx && c != kEtx) {
            telegram += c;
        }
    }
}

std::string UcpMessageField(std::u32string_view text) {
    std::string field;
    field.reserve(text.size() * 2);
    for (const char32_t c : text) {
        // The units are passed whole, so this relies on HexDigitChar using just the low four bits:
        // 0x141 gives 4 and 1.
        field += HexDigitChar(static_cast<unsigned>(c) >> 4);
        field += HexDigitChar(static_cast<unsigned>(c));
    }
    return field;
}

std::string BuildUcpOperation01(const UcpOperationFields& fields) {
    std::string telegram;
    for (const std::string_view field :
         {std::string_view("O"), std::string_view("01"), std::string_view(fields.recipient),
          std::string_view(fields.originator), std::string_view(fields.authCode),
          std::string_view("3"), std::string_view(fields.message)}) {
        AppendUcpField(telegram, field);
    }
    return telegram;
}

// The field numbers count "O" as field 1, and the telegram ends with field 35. Adding or dropping
// one call shifts every field after it.
std::string BuildUcpOperation51(const UcpOperationFields& fields) {
    std::string telegram;
    AppendUcpField(telegram, "O");
    AppendUcpField(telegram, "51");
    AppendUcpField(telegram, fields.recipient);        // 3 AdC
    AppendUcpField(telegram, fields.originator);       // 4 OAdC
    AppendUcpField(telegram, fields.authCode);         // 5 AC
    AppendUcpField(telegram, "0");                     // 6 NRq
    AppendEmptyFields(telegram, 8);                    // 7 to 14
    AppendUcpField(telegram, fields.validity);         // 15 VP
    AppendEmptyFields(telegram, 5);                    // 16 to 20
    AppendUcpField(telegram, "3");                     // 21 MT
    AppendUcpField(telegram, "");                      // 22 NB
    AppendUcpField(telegram, fields.message);          // 23 Msg
    AppendEmptyFields(telegram, 3);                    // 24 to 26
    AppendUcpField(telegram, fields.flash ? "0" : ""); // 27 MCLs
    AppendEmptyFields(telegram, 8);                    // 28 to 35
    return telegram;
}

std::string BuildUcpOperation55(const UcpOperationFields& fields) {
    std::string telegram;
    for (const std::string_view field :
         {std::string_view("O"), std::string_view("55"), std::string_view(fields.recipient),
          std::string_view(fields.originator), std::string_view(fields.authCode)}) {
        AppendUcpField(telegram, field);
    }
    // Five fields and thirty empty ones make 35, as many as operation 51 has.
    AppendEmptyFields(telegram, 30);
    return telegram;
}

std::string ChooseUcpOriginator(const std::string& originator, const std::string& stationNumber) {
    if (!originator.empty()) {
        return originator;
    }
    return !stationNumber.empty() ? stationNumber : std::string("0");
}

std::string FormatUcpValidity(const COleDateTime& end) {
    // 5 March 2024, 07:09 becomes 0503240709. The day comes before the month, the reverse of the
    // message reference.
    return FormatText("%02d%02d%02d%02d%02d", end.GetDay(), end.GetMonth(), end.GetYear() % 100,
                      end.GetHour(), end.GetMinute());
}

UcpAnswer ReadUcpAnswer(std::string_view text, std::string_view operation) {
    UcpAnswer answer;
    const std::string positive = "R/" + std::string(operation) + "/A/";
    if (text.find(positive) != std::string_view::npos) {
        answer.kind = UcpAnswer::Kind::Positive;
        return answer;
    }
    const std::string negative = "R/" + std::string(operation) + "/N/";
    const std::size_t p = text.find(negative);
    if (p == std::string_view::npos) {
        return answer;
    }
    answer.kind = UcpAnswer::Kind::Negative;
    // The error code stands right after "N/", its text after the next "/".
    const std::string_view code = text.substr(std::min(text.size(), p + 7), 2);
    // In "R/51/N/02/Syntax error" the code is read at p + 7 and gives 2, and the text starts at p
    // + 10. Both offsets need a two-character operation and a two-digit code. Without a leading
    // digit the code stays 0.
    for (const char c : code) {
        if (c < '0' || c > '9') {
            break;
        }
        answer.errorCode = answer.errorCode * 10 + (c - '0');
    }
    if (p + 10 < text.size()) {
        answer.errorText = platform::Windows1252ToUtf8(text.substr(p + 10));
        TrimText(answer.errorText);
    }
    return answer;
}

std::optional<std::string> UcpServiceCallId(std::string_view text) {
    if (text.size() < kTimeStampLength) {
        return std::nullopt;
    }
    const std::string_view stamp = text.substr(text.size() - kTimeStampLength);
    if (!AllDigits(stamp)) {
        return std::nullopt;
    }
    std::string id;
    id.reserve(kTimeStampLength);
    // For example, 050324120709 becomes 240305120709.
    id.append(stamp.substr(4, 2)); // YY
    id.append(stamp.substr(2, 2)); // MM
    id.append(stamp.substr(0, 2)); // DD
    id.append(stamp.substr(6, 6)); // hhmmss
    return id;
}

std::optional<std::string> ReadUcpOperation57(std::string_view text) {
    if (text.find("O/57/") == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t start = text.find("/3//");
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    std::string message;
    // Stops at the slash that closes the field or before an unpaired last digit; "4142/" gives the
    // bytes 0x41 and 0x42.
    for (std::size_t i = start + 4; i + 1 < text.size() && text[i] != '/'; i += 2) {
        const int high = HexDigitValue(text[i]);
        const int low = HexDigitValue(text[i + 1]);
        if (high < 0 || low < 0) {
            // A pair that is not hexadecimal ends the message, and what was decoded before it is
            // kept.
            break;
        }
        message += static_cast<char>(high * 16 + low);
    }
    // The table works on whole bytes, so this follows the decoding: the pair 5B becomes 0xC4. The
    // result is 8-bit text, not UTF-8.
    UnmapUcpText(message);
    return message;
}
