#include "server/providers/sms_gsm/sms_forms.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "base/charset.h"
#include "base/hex_codec.h"
#include "platform/text_encoding.h"

namespace sms_forms {
namespace {

// A broken byte counts as a character of its own: the count never falls
// below what the text may become, so the limits stay on the safe side.
constexpr auto kMalformed = platform::MalformedUtf8::kEachByte;

// The characters that the GSM default alphabet holds only in its extension
// table, behind the escape 0x1B (3GPP TS 23.038 6.2.1.1).
bool NeedsGsmEscape(char32_t c) {
    switch (c) {
    case U'\f':
    case U'^':
    case U'{':
    case U'}':
    case U'\\':
    case U'[':
    case U'~':
    case U']':
    case U'|':
    case U'\u20AC':
        return true;
    default:
        return false;
    }
}

std::atomic<std::uint8_t> g_messageReference{0};

} // namespace

std::u32string DecodeUtf8(std::string_view text) {
    std::u32string out;
    for (std::size_t pos = 0; pos < text.size();) {
        out += platform::DecodeUtf8(text, pos, kMalformed);
    }
    return out;
}

std::size_t CountCharacters(std::string_view text) {
    return DecodeUtf8(text).size();
}

bool CutToCharacters(std::string& text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t taken = 0; pos < text.size() && taken < count; ++taken) {
        (void)platform::DecodeUtf8(text, pos, kMalformed);
    }
    if (pos >= text.size()) {
        return false;
    }
    text.resize(pos);
    return true;
}

Ucs2Form BuildUcs2Text(std::string_view text, std::size_t maxUnits) {
    Ucs2Form form;
    std::u16string units;
    for (const char32_t c : DecodeUtf8(text)) {
        const std::size_t needed = c >= 0x10000 ? 2 : 1;
        if (units.size() + needed > maxUnits) {
            form.cut = true;
            break;
        }
        platform::AppendUtf16(units, c);
    }
    form.units = units.size();
    form.hex.reserve(units.size() * 4);
    char digits[5];
    for (const char16_t unit : units) {
        std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(unit));
        form.hex += digits;
    }
    return form;
}

GsmTextForm BuildGsmText(std::string_view text) {
    GsmTextForm form;
    for (const char32_t c : DecodeUtf8(text)) {
        if (NeedsGsmEscape(c) || c == 0x1A || c == 0x1B) {
            ++form.replaced;
        }
    }
    // Base's table gives look-alikes of the default table for the
    // extension characters and blanks for control characters.
    form.bytes = ConvertUtf8ToCharset(CHARSET_GSM, text);
    form.replaced += RemoveTextModeControls(form.bytes);
    return form;
}

std::size_t RemoveTextModeControls(std::string& payload) {
    std::size_t count = 0;
    for (char& c : payload) {
        if (c == kCtrlZ || c == kEscape) {
            c = '?';
            ++count;
        }
    }
    return count;
}

std::string PackSeptets(std::string_view septets) {
    const std::size_t bits = septets.size() * 7;
    std::string packed((bits + 7) / 8, '\0');
    for (std::size_t i = 0; i < septets.size(); ++i) {
        const unsigned value = static_cast<unsigned char>(septets[i]) & 0x7Fu;
        const std::size_t bit = i * 7;
        const std::size_t octet = bit / 8;
        const unsigned shift = bit % 8;
        packed[octet] =
            static_cast<char>(static_cast<unsigned char>(packed[octet]) | (value << shift));
        if (shift > 1) {
            packed[octet + 1] = static_cast<char>(static_cast<unsigned char>(packed[octet + 1]) |
                                                  (value >> (8 - shift)));
        }
    }
    return packed;
}

std::uint16_t ReadPortValue(const std::string& text, std::uint16_t fallback) {
    const char* start = text.c_str();
    char* end = nullptr;
    const long long value = std::strtoll(start, &end, 0);
    if (end == start) {
        return fallback;
    }
    return static_cast<std::uint16_t>(static_cast<unsigned long long>(value) & 0xFFFFu);
}

std::string BuildTetraPortForm(std::string_view ansiText, std::uint16_t destinationPort,
                               std::uint16_t sourcePort) {
    std::string septets = ConvertCharsetString(CHARSET_ANSI, CHARSET_GSM, ansiText);
    if (septets.size() % 8 == 7) {
        septets.insert(septets.begin(), ' ');
    }
    std::string header;
    header += '\x04';
    header += '\x24';
    header += static_cast<char>(destinationPort >> 8);
    header += static_cast<char>(destinationPort & 0xFF);
    header += static_cast<char>(sourcePort >> 8);
    header += static_cast<char>(sourcePort & 0xFF);
    return EncodeHex(header) + EncodeHex(PackSeptets(septets));
}

std::string BuildTetraTextForm(std::string_view ansiText, std::uint8_t reference) {
    std::string pdu;
    pdu += '\x82';
    pdu += '\x04';
    pdu += static_cast<char>(reference);
    pdu += '\x01';
    pdu.append(ansiText);
    return EncodeHex(pdu);
}

std::int32_t HexLengthInBits(std::string_view hex) {
    return static_cast<std::int32_t>(hex.size() * 4);
}

std::uint8_t NextMessageReference() {
    return static_cast<std::uint8_t>(g_messageReference.fetch_add(1) + 1);
}

void ResetMessageReference() {
    g_messageReference = 0;
}

bool IsValidDestination(std::string_view destination) {
    if (destination.empty() || destination.size() > kMaxDestinationLength) {
        return false;
    }
    for (std::size_t i = 0; i < destination.size(); ++i) {
        const char c = destination[i];
        const bool digit = c >= '0' && c <= '9';
        if (!digit && c != '*' && c != '#' && !(c == '+' && i == 0)) {
            return false;
        }
    }
    return destination != "+";
}

std::string BuildEmailText(const std::string& address, const std::string& text) {
    std::string out = address;
    if (out.empty() || out.back() != '#') {
        out += ' ';
    }
    out += text;
    return out;
}

} // namespace sms_forms
