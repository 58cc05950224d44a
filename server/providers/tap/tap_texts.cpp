#include "server/providers/tap/tap_texts.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>

#include "platform/text_encoding.h"

namespace tap {
namespace {

constexpr std::array<TapCharacter, 96> kCharacters = {{
    {U'Ä', '[', 0xD8}, {U'Ö', '\\', 0xDA}, {U'Ü', ']', 0xDB},  {U'ä', '{', 0xCC},
    {U'ö', '|', 0xCE}, {U'ü', '}', 0xCF},  {U'ß', '~', 0xDE},  {U'{', '(', 0x7B},
    {U'|', '/', 0x7C}, {U'}', ')', 0x7D},  {U'[', '(', 0x5B},  {U'\\', '/', 0x5C},
    {U']', ')', 0x5D}, {U'^', ' ', 0x5E},  {U'_', '-', 0x5F},  {U'§', '@', 0xBD},
    {U'¡', '!', 0xB8}, {U'¢', 'c', 0xBF},  {U'£', 'L', 0xBB},  {U'¤', 'o', 0xBA},
    {U'¥', 'Y', 0xBC}, {U'¦', '!', 0x7C},  {U'¨', '"', 0x22},  {U'©', 'C', 0x43},
    {U'ª', 'a', 0xF9}, {U'«', '<', 0xFB},  {U'®', 'R', 0x52},  {U'²', '2', 0x32},
    {U'³', '3', 0x33}, {U'µ', 'u', 0xF3},  {U'¹', '1', 0x31},  {U'º', 'o', 0xFA},
    {U'°', 'o', 0xFA}, {U'»', '>', 0xFD},  {U'¿', '?', 0xB9},  {U'À', 'A', 0xA1},
    {U'Á', 'A', 0xE0}, {U'Â', 'A', 0xA2},  {U'Ã', 'A', 0xE1},  {U'Å', 'A', 0xD0},
    {U'Æ', 'A', 0xD3}, {U'Ç', 'C', 0xB4},  {U'È', 'E', 0xA3},  {U'É', 'E', 0xDC},
    {U'Ê', 'E', 0xA4}, {U'Ë', 'E', 0xA5},  {U'Ì', 'I', 0xE6},  {U'Í', 'I', 0xE5},
    {U'Î', 'I', 0xA6}, {U'Ï', 'I', 0xA7},  {U'Ð', 'D', 0xE3},  {U'Ñ', 'N', 0xB6},
    {U'Ò', 'O', 0xE8}, {U'Ó', 'O', 0xE7},  {U'Ô', 'O', 0xDF},  {U'Õ', 'O', 0xE9},
    {U'×', 'x', 0x78}, {U'Ù', 'U', 0xAD},  {U'Ú', 'U', 0xED},  {U'Û', 'U', 0xAE},
    {U'Ý', 'Y', 0xB1}, {U'Ÿ', 'Y', 0xEE},  {U'à', 'a', 0xC8},  {U'á', 'a', 0xC4},
    {U'â', 'a', 0xC0}, {U'ã', 'a', 0xE2},  {U'å', 'a', 0xD4},  {U'ç', 'c', 0xB5},
    {U'è', 'e', 0xC9}, {U'é', 'e', 0xC5},  {U'ê', 'e', 0xC1},  {U'ë', 'e', 0xCD},
    {U'ì', 'i', 0xD9}, {U'í', 'i', 0xD5},  {U'î', 'i', 0xB8},  {U'ï', 'i', 0xDD},
    {U'ñ', 'n', 0xB7}, {U'ò', 'o', 0xCA},  {U'ó', 'o', 0xC6},  {U'ô', 'o', 0xC2},
    {U'õ', 'o', 0xEA}, {U'÷', '/', 0x2F},  {U'ù', 'u', 0xCB},  {U'ú', 'u', 0xC7},
    {U'û', 'u', 0xC3}, {U'ý', 'y', 0xB2},  {U'ÿ', 'y', 0xEF},  {U'±', '+', 0xFE},
    {U'¼', '/', 0xF7}, {U'½', '/', 0xF8},  {U'¾', '/', 0xF5},  {U'Þ', 'p', 0xF1},
    {U'þ', 'P', 0xF0}, {U'·', '.', 0xF2},  {U'´', '\'', 0x27}, {U'`', '\'', 0x27},
}};

constexpr std::array<TapReply, 30> kReplies = {{
    {"invalid combination of operation types", 131},
    {"unrecognised operation type", 131},
    {"message text encoded incorrectly", 30},
    {"validity period invalid", 150},
    {"schedule time invalid", 5},
    {"too many recipients specified", 5},
    {"option not allowed", 132},
    {"operation not allowed", 132},
    {"subscriber not allowed to receive", 134},
    {"subscriber not on database", 40},
    {"Unbekannte Pagernummer", 40},
    {"Invalid Pager-Nummer", 40},
    {"no message text provided", 5},
    {"system problem", 18},
    {"TIMEOUT WAITING FOR RED TO SEND MESSAGE", 20},
    {"MESSAGE LIMIT EXCEEDED", 132},
    {"TOO MANY CONSECUTIVE BAD BLOCKS", 18},
    {"MESSAGE FIELD TOO LONG", 5},
    {"SEND LIMIT EXCEEDED", 132},
    {"TAP BLOCK SIZE EXCEEDS 256", 13},
    {"NO CR FOLLOWS EOT", 13},
    {"STX OR EOT EXPECTED", 13},
    {"NO CR FOLLOWS MSISDN", 13},
    {"NO CR FOLLOWS MESSAGE TEXT", 13},
    {"NO ETX FOLLOWS MESSAGE CR", 13},
    {"STX OR EOT EXPECTED", 13},
    {"MSISDN EXCEEDS 20 CHARACTERS", 5},
    {"CHECKSUM LESS THAN 3 CHARACTERS", 129},
    {"NO CR FOLLOWS CHECKSUM", 13},
    {"CHECKSUM ERROR", 129},
}};

const TapCharacter* FindCharacter(char32_t c) {
    const auto found = std::find_if(kCharacters.begin(), kCharacters.end(),
                                    [c](const TapCharacter& entry) { return entry.source == c; });
    return found != kCharacters.end() ? &*found : nullptr;
}

// Bytes below 32 in a telegram field: STX, ETX, EOT, ESC and CR frame the
// block and its fields.
std::string BlankControls(std::string bytes) {
    for (char& b : bytes) {
        if (static_cast<unsigned char>(b) < 0x20) {
            b = ' ';
        }
    }
    return bytes;
}

} // namespace

std::span<const TapCharacter> CharacterTable() {
    return kCharacters;
}

std::span<const TapReply> ReplyTable() {
    return kReplies;
}

std::int32_t ReplyCode(std::string_view reply) {
    for (const TapReply& entry : kReplies) {
        if (reply.find(entry.text) != std::string_view::npos) {
            return entry.code;
        }
    }
    return kReplyUnknown;
}

std::string FirstCharacters(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
        (void)platform::DecodeUtf8(text, pos);
    }
    return std::string(text.substr(0, pos));
}

std::string ConvertByTable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = platform::DecodeUtf8(text, pos);
        if (const TapCharacter* entry = FindCharacter(c)) {
            out += entry->replacement;
        } else if (c < 0x20 || c >= 0x80) {
            out += ' ';
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string ConvertByEscapes(std::string_view text) {
    std::string out = "!!0!";
    std::size_t characters = 0;
    for (std::size_t pos = 0; pos < text.size(); ++characters) {
        const char32_t c = platform::DecodeUtf8(text, pos);
        if (c == U'!') {
            out += "!21";
        } else if (const TapCharacter* entry = FindCharacter(c)) {
            char code[4];
            std::snprintf(code, sizeof code, "!%02X", entry->escape);
            out += code;
        } else if (c == U'\r' || c == U'\n') {
            out += ' ';
        } else {
            platform::AppendUtf8(out, c);
        }
    }
    if (characters < 2) {
        out += ' ';
    }
    return out;
}

std::string ValidityBlock(const COleDateTime& end) {
    std::tm fields{};
    fields.tm_year = end.GetYear() - 1900;
    fields.tm_mon = end.GetMonth() - 1;
    fields.tm_mday = end.GetDay();
    fields.tm_hour = end.GetHour();
    fields.tm_min = end.GetMinute();
    fields.tm_sec = end.GetSecond();
    fields.tm_isdst = -1;
    std::tm zone = fields;
    // The offset in force at the end itself: summer time where it holds.
    long offset = 0;
    if (std::mktime(&zone) != static_cast<std::time_t>(-1)) {
        offset = zone.tm_gmtoff;
    }
    char text[48];
    std::snprintf(text, sizeof text, ")#*&(V%02d%02d%02d%02d%02d000%02ld%c",
                  (fields.tm_year + 1900) % 100, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour,
                  fields.tm_min, (offset > 0 ? offset : -offset) / 900, offset > 0 ? '+' : '-');
    return text;
}

std::string MessageData(std::string_view recipient, std::string_view message) {
    std::string data = BlankControls(platform::Utf8ToWindows1252(recipient));
    data += '\r';
    data += BlankControls(platform::Utf8ToWindows1252(message));
    data += '\r';
    return data;
}

std::string ReplyText(const char* buffer, std::uint32_t length, std::size_t size) {
    const std::size_t copied = std::min<std::size_t>(length, size);
    const std::string_view bytes(buffer, copied);
    return platform::Windows1252ToUtf8(bytes.substr(0, bytes.find('\0')));
}

} // namespace tap
