// The code texts of the setup and their safe formatting.
#include "server/config/code_texts.h"

#include <cinttypes>

#include "base/code_text.h"
#include "base/text.h"

// Looks code texts up in the catalogue and turns such a text, a printf-like format, into output
// without letting the text decide what is read. FormatCodeText walks the format once, rebuilds
// each directive from its flags and bounded numbers and hands it with the next value to
// FormatValue, which adds the length modifier and letter that match the type really passed.
std::string CatalogueCodeTexts::GetCodeText(int group, int code, const std::string& defaultText) {
    return m_catalogue.GetText(m_language, group, code, defaultText);
}

namespace {

constexpr std::string_view kFlags = "-+ #0";
constexpr std::string_view kLengthModifiers = "hlLqjzt";
constexpr std::size_t kMaxWidth = 255;

// Flags, width and precision as written (numbers bounded), without the
// length modifiers, so that the conversion always fits the value passed.
struct Conversion {
    std::string directive = "%";
    char type = 0;
};

std::size_t ReadNumber(const std::string& format, std::size_t at, std::string& directive) {
    std::size_t value = 0;
    while (at < format.size() && format[at] >= '0' && format[at] <= '9') {
        // Clamping at each digit keeps the product small, so no digit string can overflow: "300"
        // goes 3, 30, 255, and further digits leave it at 255.
        value = std::min(kMaxWidth, value * 10 + static_cast<std::size_t>(format[at] - '0'));
        ++at;
    }
    // A zero adds no digits: "%.0s" becomes "%.s", which printf also reads as precision 0.
    if (value > 0) {
        directive += std::to_string(value);
    }
    return at;
}

std::string FormatValue(const Conversion& conversion, const CodeTextValue& value) {
    const auto number = [&value]() -> std::int64_t {
        if (const auto* n = std::get_if<std::int64_t>(&value)) {
            return *n;
        }
        return TextToLong(std::get<std::string>(value), 10);
    };
    switch (conversion.type) {
    case 'd':
    case 'i':
        return FormatText((conversion.directive + PRId64).c_str(), number());
    case 'u':
    case 'x':
    case 'X':
    case 'o':
        // The value is cut to 32 bits before it is widened again, so -1 under "%x" shows
        // "ffffffff" and not sixteen digits.
        return FormatText((conversion.directive + "ll" + conversion.type).c_str(),
                          static_cast<unsigned long long>(static_cast<std::uint32_t>(number())));
    case 'c':
        return FormatText((conversion.directive + "c").c_str(), static_cast<int>(number()));
    default: {
        const std::string text = std::holds_alternative<std::string>(value)
                                     ? std::get<std::string>(value)
                                     : std::to_string(std::get<std::int64_t>(value));
        return FormatText((conversion.directive + "s").c_str(), text.c_str());
    }
    }
}

} // namespace

std::string FormatCodeText(const std::string& format, const std::vector<CodeTextValue>& values) {
    std::string out;
    std::size_t next = 0;
    std::size_t i = 0;
    while (i < format.size()) {
        const char c = format[i++];
        if (c != '%') {
            out += c;
            continue;
        }
        if (i < format.size() && format[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        Conversion conversion;
        while (i < format.size() && kFlags.find(format[i]) != std::string_view::npos) {
            conversion.directive += format[i++];
        }
        i = ReadNumber(format, i, conversion.directive);
        if (i < format.size() && format[i] == '.') {
            conversion.directive += format[i++];
            i = ReadNumber(format, i, conversion.directive);
        }
        // Skipped because FormatValue chooses the length itself: "%ld" and "%hd" both behave like
        // "%d".
        while (i < format.size() && kLengthModifiers.find(format[i]) != std::string_view::npos) {
            ++i;
        }
        if (i >= format.size()) {
            break; // a format cut in the middle of a conversion
        }
        conversion.type = format[i++];
        // An unfilled conversion takes no value either: "%f %d" with the single value 7 gives "
        // 7". A "*" width ends here too, so it never asks for an extra argument.
        if (std::string_view("diuxXocs").find(conversion.type) == std::string_view::npos) {
            continue; // a conversion we do not fill (floating point, %n, ...) shows nothing
        }
        if (next < values.size()) {
            out += FormatValue(conversion, values[next]);
        }
        ++next;
    }
    return out;
}
