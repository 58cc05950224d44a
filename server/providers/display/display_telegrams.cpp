// The telegrams of the serial and network text displays, byte for byte.
#include "server/providers/display/display_telegrams.h"

#include <cstdio>

#include "base/charset.h"

namespace display {

namespace {

constexpr std::string_view kEffects = "123456789:;<=>?@AB";
constexpr std::string_view kColours = "RGODabcdefghijklmnopqrstu";
constexpr std::string_view kTextCodes = "0/123456789ABCDEFGHIJK";

char Low8(std::int32_t value) {
    return static_cast<char>(static_cast<std::uint8_t>(value & 0xFF));
}

char FromTable(std::string_view table, std::int32_t index, char outside) {
    return index >= 0 && static_cast<std::size_t>(index) < table.size()
               ? table[static_cast<std::size_t>(index)]
               : outside;
}

// ESC, body, ETX, check character of the body, CR.
std::string Framed(const std::string& body) {
    return std::string(1, kEsc) + body + kEtx + CheckCharacter(body) + kCr;
}

// The first two characters of "%02X"; none for a value outside 0 to 255,
// whose third digit would be lost.
std::optional<std::string> Hex2(std::int32_t value) {
    if (value < 0 || value > 0xFF) {
        return std::nullopt;
    }
    char text[3];
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(value));
    return std::string(text, 2);
}

} // namespace

std::string DisplayBytes(const std::string& text) {
    const std::string bytes = ConvertUtf8ToCharset(CHARSET_ANSI, text);
    return bytes.empty() ? std::string(" ") : bytes;
}

char CheckCharacter(std::string_view body) {
    std::uint8_t check = 0;
    for (const char byte : body) {
        check ^= static_cast<std::uint8_t>(byte);
    }
    if (check < 0x30) {
        check = static_cast<std::uint8_t>(check + 0x30);
    } else if (check >= 0x70) {
        check = static_cast<std::uint8_t>(check - 0x10);
    }
    return static_cast<char>(check);
}

std::string ExpectedReply(std::int32_t address) {
    std::string body;
    body += Low8(0x30 + address);
    body += '0';
    return Framed(body);
}

std::int32_t ReplyStatusResult(char status) {
    switch (status) {
    case '1':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
        return 5;
    case '2':
        return kResultDisplayFailure;
    default:
        return 18;
    }
}

std::vector<std::string> SiebertLineStrings(std::int32_t row, std::int32_t attribute,
                                            const std::string& text) {
    std::vector<std::string> strings;
    strings.push_back("$L" + std::to_string(row + 1));
    const std::int32_t n = attribute < 0 ? 0 : attribute;
    const std::int32_t d4 = (n / 10000) % 10;
    const std::int32_t d3 = (n / 1000) % 10;
    const std::int32_t d2 = (n / 100) % 10;
    const std::int32_t d1 = (n / 10) % 10;
    const std::int32_t d0 = n % 10;
    if (d4 != 0) {
        strings.push_back("$W" + std::to_string(d4));
    }
    if (d3 != 0) {
        strings.push_back("$C" + std::to_string(d3));
    }
    if (d2 != 0) {
        strings.push_back("$B" + std::to_string(d2 - 1));
    }
    if (d1 != 0) {
        strings.push_back("$X" + std::to_string(d1));
    }
    if (d0 != 0) {
        strings.emplace_back("$F");
    }
    std::string doubled;
    for (const char c : text) {
        doubled += c;
        if (c == '$') {
            doubled += '$';
        }
    }
    strings.push_back(doubled.empty() ? std::string(" ") : doubled);
    return strings;
}

std::string VisualTelegram(std::int32_t address, std::int32_t row, std::int32_t attribute,
                           const std::string& text) {
    std::string telegram;
    telegram += kStx;
    telegram += Low8(address);
    telegram += '0';
    telegram += Low8(0x31 + row);
    telegram += Low8(0x20 + attribute);
    telegram += DisplayBytes(text);
    telegram += kEtx;
    return telegram;
}

std::string VisualConfirmation(std::int32_t address) {
    return std::string(1, kStx) + Low8(address) + 'A' + kEtx;
}

char WibondEffectCharacter(std::int32_t attribute) {
    return FromTable(kEffects, (attribute / 10000) % 100, '1');
}

char WibondColourCharacter(std::int32_t attribute) {
    return FromTable(kColours, (attribute / 100) % 100, 'a');
}

char WibondTextCodeCharacter(std::int32_t attribute) {
    return FromTable(kTextCodes, attribute % 100, '0');
}

std::string WibondEffectTelegram(std::int32_t address, std::int32_t attribute) {
    std::string body;
    body += Low8(0x30 + address);
    body += 'G';
    body += WibondEffectCharacter(attribute);
    return Framed(body);
}

std::string WibondColoursTelegram(std::int32_t address, std::int32_t row, std::int32_t attribute,
                                  const std::string& text) {
    std::string body;
    body += Low8(0x30 + address);
    body += 'E';
    body.append(DisplayBytes(text).size(), WibondColourCharacter(attribute));
    body += kAck;
    body += Low8(0x31 + row);
    return Framed(body);
}

std::string WibondTextTelegram(std::int32_t address, std::int32_t row, std::int32_t attribute,
                               const std::string& text) {
    std::string body;
    body += Low8(0x30 + address);
    body += 'A';
    body += WibondTextCodeCharacter(attribute);
    body += DisplayBytes(text);
    body += kAck;
    body += Low8(0x31 + row);
    return Framed(body);
}

std::string WibondNetTelegram(std::int32_t row, std::int32_t attribute, char mode,
                              const std::string& text) {
    std::string telegram;
    telegram += kEsc;
    telegram += "1A";
    telegram += Low8(0x31 + 16 * (row / 10) + row % 10);
    const std::int32_t effect = (attribute / 10000) % 100;
    telegram += effect >= 1 && effect <= 18 ? kEffects[static_cast<std::size_t>(effect - 1)] : '1';
    telegram += mode != 0 ? mode : '1';
    telegram += '3';
    telegram += kDc1;
    telegram += text.empty() ? std::string(" ") : text;
    telegram += kCr;
    return telegram;
}

char WibondModeCharacter(std::int32_t justification, bool blink) {
    switch (justification) {
    case 1:
        return blink ? '4' : '1';
    case 4:
        return blink ? '5' : '2';
    case 2:
        return blink ? '6' : '3';
    case 8:
        return '7';
    default:
        return '1';
    }
}

std::optional<std::string> ValentinTelegram(const ValentinGeometry& geometry, std::int32_t address,
                                            std::int32_t row, std::int32_t attribute,
                                            std::int32_t justification, const std::string& text) {
    const std::int32_t po = geometry.pixelOffset;
    const std::int32_t ppl = geometry.pixelsPerLine;
    const std::optional<std::string> first = Hex2(row * ppl + po);
    const std::optional<std::string> last = Hex2(po - 1 + (row + 1) * ppl);
    if (!first || (!geometry.tilde && !last)) {
        return std::nullopt;
    }
    std::string padded = text;
    const std::size_t target = justification == 4   ? static_cast<std::size_t>(geometry.width / 2)
                               : justification == 2 ? static_cast<std::size_t>(geometry.width)
                                                    : 0;
    if (padded.size() < target) {
        padded.insert(0, target - padded.size(), ' ');
    }
    std::string telegram;
    telegram += kStx;
    telegram += address == 0 ? '\xFF' : Low8(address);
    if (!geometry.tilde) {
        telegram += '\x13';
        telegram += *first;
        telegram += *last;
    } else if (row == 0) {
        telegram += '\x12';
    }
    telegram += '\x09';
    telegram += "00";
    telegram += *first;
    const std::int32_t effect = (attribute / 10000) % 100;
    if (effect >= 1 && effect <= 9) {
        telegram += '\x14';
        telegram += static_cast<char>('0' + effect);
    }
    telegram += padded.empty() ? std::string(" ") : padded;
    telegram += kEtx;
    unsigned sum = 0;
    for (const char byte : telegram) {
        sum += static_cast<std::uint8_t>(byte);
    }
    telegram += static_cast<char>((sum & 0xFF) | 0x80);
    return telegram;
}

} // namespace display
