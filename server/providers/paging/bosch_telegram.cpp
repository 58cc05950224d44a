// The Bosch message server's telegram bodies, checksum and frame.
#include "server/providers/paging/bosch_telegram.h"

#include "base/regexp.h"
#include "base/text.h"

namespace bosch {
namespace {

constexpr std::string_view kFrameEnd = "\r\n\x03";

// Replaces byte for byte, so the length stays the same.
std::string Printable(std::string_view bytes) {
    std::string text;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        text += b >= 32 && b <= 126 ? c : '?';
    }
    return text;
}

// The padding makes short and empty input work: "12" becomes "000012" and gives "0012", "123456"
// gives "3456", and nothing gives "0000".
std::string LastFour(const std::string& digits) {
    const std::string padded = "0000" + digits;
    return padded.substr(padded.size() - 4);
}

} // namespace

std::string CleanText(std::string_view ansiText) {
    std::string text;
    for (const char c : ansiText) {
        switch (static_cast<unsigned char>(c)) {
        case 0xC4:
            text += "Ae";
            break;
        case 0xD6:
            text += "Oe";
            break;
        case 0xDC:
            text += "Ue";
            break;
        case 0xE4:
            text += "ae";
            break;
        case 0xF6:
            text += "oe";
            break;
        case 0xFC:
            text += "ue";
            break;
        case 0xDF:
            text += "ss";
            break;
        default:
            text += c;
            break;
        }
    }
    // The umlauts must be spelt out before this, or they would turn into "?". The cut comes last
    // because spelling out lengthens the text; it can fall between the two letters of an umlaut.
    text = Printable(text);
    if (text.size() > kMaxTextLength) {
        text.resize(kMaxTextLength);
    }
    return text;
}

AddressParts SplitRecipient(std::string_view ansiRecipient) {
    AddressParts parts;
    const std::string recipient = Printable(ansiRecipient);
    // "1234/56" gives the address "1234", the four digits "0056" and the one digit "5".
    CRegExp pattern("([0-9]+)/?([0-9]+)?");
    if (!pattern.Match(recipient)) {
        parts.address = recipient;
        return parts;
    }
    parts.address = pattern.GetSubMatch(1);
    const std::string second = pattern.GetSubMatch(2);
    parts.fourDigits = LastFour(second);
    parts.oneDigit = second.substr(0, 1);
    return parts;
}

// The text goes in as it stands, so it has to come from CleanText; an FS in it would end the field
// early.
std::optional<std::string> BuildBody(std::int32_t protocol, const AddressParts& parts,
                                     std::string_view text) {
    // For the address "1234567" protocols 1 and 3 send "123456", protocol 2 sends "4567" and
    // protocol 0 sends all of it.
    const std::string first6 = parts.address.substr(0, 6);
    switch (protocol) {
    case 0:
        return "LA" + parts.address;
    case 1:
        return "R" + first6 + kFs + parts.oneDigit + std::string(text) + kFs;
    case 2:
        return "R" + LastFour(parts.address) + parts.fourDigits + kFs + std::string(text) + kFs;
    case 3:
        return "R" + first6 + kFs + parts.fourDigits + kFs + std::string(text) + kFs;
    default:
        return std::nullopt;
    }
}

std::string Checksum(std::string_view body) {
    unsigned sum = 0;
    for (const char c : body) {
        sum += static_cast<unsigned char>(c);
    }
    // For the body "A" the sum is 0x41, inverted 0xBE, so the digits are "BE".
    return FormatText("%02X", (sum & 0xFFu) ^ 0xFFu);
}

std::string Frame(std::string_view body) {
    return kStx + std::string(body) + Checksum(body) + std::string(kFrameEnd);
}

std::optional<std::string> ReplyBody(std::string_view reply) {
    // STX, at least a byte of body, two digits, CR LF ETX.
    if (reply.size() < 1 + 1 + 2 + kFrameEnd.size() || reply.front() != kStx ||
        reply.substr(reply.size() - kFrameEnd.size()) != kFrameEnd) {
        return std::nullopt;
    }
    // The size check above leaves at least three bytes here, one of body and two digits, so the
    // cuts below stay in range.
    const std::string_view inner = reply.substr(1, reply.size() - 1 - kFrameEnd.size());
    const std::string_view body = inner.substr(0, inner.size() - 2);
    // Compared as text, so lower-case digits are refused.
    if (inner.substr(inner.size() - 2) != Checksum(body)) {
        return std::nullopt;
    }
    return std::string(body);
}

} // namespace bosch
