// Escaping of names for bus names and object paths, and bus-safe texts.
#include "platform/bus_names.h"

#include "platform/text_encoding.h"

namespace platform {

namespace {

bool IsPlainCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1; // lower case is never written, so it never reads back
}

} // namespace

std::string EscapeBusNameElement(std::string_view name) {
    if (name.empty()) {
        return "_";
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(name.size() + 8);
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool leadingDigit = i == 0 && c >= '0' && c <= '9';
        if (IsPlainCharacter(c) && !leadingDigit) {
            escaped += c;
            continue;
        }
        const auto byte = static_cast<unsigned char>(c);
        escaped += '_';
        escaped += kDigits[byte >> 4];
        escaped += kDigits[byte & 0x0F];
    }
    return escaped;
}

std::optional<std::string> UnescapeBusNameElement(std::string_view element) {
    if (element == "_") {
        return std::string();
    }
    if (element.empty()) {
        return std::nullopt;
    }
    std::string name;
    name.reserve(element.size());
    for (std::size_t i = 0; i < element.size(); ++i) {
        const char c = element[i];
        if (c != '_') {
            // A leading digit is always escaped, so a plain one cannot be.
            if (!IsPlainCharacter(c) || (i == 0 && c >= '0' && c <= '9')) {
                return std::nullopt;
            }
            name += c;
            continue;
        }
        if (i + 2 >= element.size()) {
            return std::nullopt;
        }
        const int high = HexValue(element[i + 1]);
        const int low = HexValue(element[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        const char decoded = static_cast<char>((high << 4) | low);
        // An escape of what is written plainly is no escape of ours.
        if (IsPlainCharacter(decoded) && !(name.empty() && decoded >= '0' && decoded <= '9')) {
            return std::nullopt;
        }
        name += decoded;
        i += 2;
    }
    return name;
}

std::string ToBusText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t codePoint = DecodeUtf8(text, pos);
        AppendUtf8(out, codePoint == 0 ? kReplacementCharacter : codePoint);
    }
    return out;
}

} // namespace platform
