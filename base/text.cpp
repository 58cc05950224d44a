// The text and number functions. Number reading and writing never depends
// on the program's C locale: a window program's toolkit may switch it to the
// user's, yet settings and commands always carry "." as decimal point.
#include "base/text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <langinfo.h>
#include <locale.h>
#include <optional>
#include <wctype.h>
#include <ostream>

#include "platform/text_encoding.h"

#include "base/resource_texts.h"

namespace {

// The classic "C" locale, for formatting and reading numbers.
class ClassicLocale {
public:
    // A locale object kept apart from the process's global locale, so creating it changes nothing
    // for other code. The result is null when newlocale fails, which is why both users of Get test
    // it first.
    ClassicLocale() : m_locale(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr))) {}
    ~ClassicLocale() {
        if (m_locale != static_cast<locale_t>(nullptr)) {
            freelocale(m_locale);
        }
    }
    // The object owns its handle; a copy would free the same locale a second time.
    ClassicLocale(const ClassicLocale&) = delete;
    ClassicLocale& operator=(const ClassicLocale&) = delete;

    [[nodiscard]] locale_t Get() const { return m_locale; }

    // Built at the first call and shared by ClassicLocaleScope and TextToDouble. The language
    // makes this initialisation safe when several threads arrive at once.
    static const ClassicLocale& Instance() {
        static const ClassicLocale instance;
        return instance;
    }

private:
    locale_t m_locale;
};

// Switches the calling thread to the classic locale for its lifetime.
class ClassicLocaleScope {
public:
    // uselocale affects the calling thread alone, so other threads and the toolkit keep their
    // locale. It returns the locale in force before, which the destructor puts back. Without a
    // classic locale nothing is switched, m_previous stays null and the destructor leaves the
    // thread as it is.
    ClassicLocaleScope() {
        const locale_t classic = ClassicLocale::Instance().Get();
        if (classic != static_cast<locale_t>(nullptr)) {
            m_previous = uselocale(classic);
        }
    }
    ~ClassicLocaleScope() {
        if (m_previous != static_cast<locale_t>(nullptr)) {
            uselocale(m_previous);
        }
    }
    // A copied scope would restore the previous locale twice, the second time possibly in the
    // middle of someone else's scope.
    ClassicLocaleScope(const ClassicLocaleScope&) = delete;
    ClassicLocaleScope& operator=(const ClassicLocaleScope&) = delete;

private:
    locale_t m_previous = static_cast<locale_t>(nullptr);
};

// Size of the stack buffer for the first formatting attempt in FormatToV, terminator included;
// longer results take a second pass on the heap.
constexpr std::size_t kFormatBufferSize = 4096;

// Values letters beyond "f" too, since a radix may go up to 36. Other characters give 99, which is
// above every accepted radix and so ends the number in ParseInteger.
int DigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'Z') {
        return c - 'A' + 10;
    }
    return 99;
}

// The integer text as strtol and strtoul read it: sign and magnitude, the
// magnitude saturated just above the 32-bit range.
struct ParsedInteger {
    bool negative = false;
    std::uint64_t magnitude = 0;
};

// 2^32, one more than the largest 32-bit value. A magnitude that reached the cap can thus be told
// from a genuine 4294967295, which TextToULong relies on.
constexpr std::uint64_t kMagnitudeCap = 0x1'0000'0000ULL;

// Reads white space, one sign, an optional prefix and then digits up to the first character that
// is no digit of the radix. Text after the number is ignored, and a text without digits leaves the
// magnitude 0. TextToLong and TextToULong apply their own range rules to the result.
ParsedInteger ParseInteger(std::string_view text, int radix) {
    ParsedInteger parsed;
    std::size_t pos = 0;
    while (pos < text.size() && IsWhiteSpace(text[pos])) {
        ++pos;
    }
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        parsed.negative = text[pos] == '-';
        ++pos;
    }
    // "0x" counts as a prefix only when a hexadecimal digit follows. In "0xg" with radix 0 the "0"
    // therefore selects octal, the "x" ends the number, and the result is 0.
    const auto hexPrefixAt = [&](std::size_t at) {
        return at + 2 < text.size() && text[at] == '0' &&
               (text[at + 1] == 'x' || text[at + 1] == 'X') && DigitValue(text[at + 2]) < 16;
    };
    if (radix == 0) {
        if (hexPrefixAt(pos)) {
            radix = 16;
            pos += 2;
        } else if (pos < text.size() && text[pos] == '0') {
            // The "0" is not skipped, as it adds nothing to the magnitude. "017" reads as 15,
            // while "08" stops at the 8 and reads as 0.
            radix = 8;
        } else {
            radix = 10;
        }
    } else if (radix == 16 && hexPrefixAt(pos)) {
        pos += 2;
    }
    // An unusable radix yields 0 and also drops a sign already read.
    if (radix < 2 || radix > 36) {
        return {};
    }
    for (; pos < text.size(); ++pos) {
        const int digit = DigitValue(text[pos]);
        if (digit >= radix) {
            break;
        }
        // Capping at every digit keeps the next product below 2^32 * 36 + 36, far inside 64 bits,
        // so a text with hundreds of digits cannot wrap round to a small number. Once at the cap
        // the value stays there, because the radix is at least 2.
        parsed.magnitude =
            std::min(parsed.magnitude * static_cast<unsigned>(radix) + static_cast<unsigned>(digit),
                     kMagnitudeCap);
    }
    return parsed;
}

// to_chars ignores locales, so no ClassicLocaleScope is needed here. Six significant digits turn
// 1234567 into "1.23457e+06" and leave 0.5 as "0.5"; 64 bytes are ample for that.
std::string FormatDouble(double value) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    return std::string(buffer, result.ptr);
}

// Takes at most one quote from each end, independently of the other. The second emptiness test
// matters for a field that is a single quote: the first step has already emptied it.
void StripFieldQuotes(std::string& field) {
    if (!field.empty() && field.front() == '"') {
        field.erase(0, 1);
    }
    if (!field.empty() && field.back() == '"') {
        field.pop_back();
    }
}

// Calls `onField` for every field; a false return stops the scan.
template <typename OnField>
void ScanFields(std::string_view text, std::string_view separator, Quotes quotes, OnField onField) {
    // Start of the current field; it moves past the separator after each field found. The loop
    // below hands out one field per round, so even an empty text yields one empty field.
    std::size_t start = 0;
    for (;;) {
        bool inQuote = false;
        std::size_t pos = start;
        bool found = false;
        for (; pos < text.size(); ++pos) {
            // A quote toggles the state and is skipped as a separator candidate. It stays in the
            // field for now, since StripFieldQuotes removes the outer pair later. After an
            // unclosed quote no separator counts, and the rest of the text becomes one field.
            if (quotes == Quotes::On && text[pos] == '"') {
                inQuote = !inQuote;
                continue;
            }
            // An empty separator would match everywhere without moving on, so it is excluded and
            // the whole text becomes one field.
            if (!inQuote && !separator.empty() && text.substr(pos).starts_with(separator)) {
                found = true;
                break;
            }
        }
        std::string field(text.substr(start, pos - start));
        if (quotes == Quotes::On) {
            StripFieldQuotes(field);
        }
        // The scan ends after the field that no separator followed. For "a;" the first round finds
        // the separator, and the second starts at the end of the text and delivers the last, empty
        // field.
        if (!onField(std::move(field)) || !found) {
            return;
        }
        start = pos + separator.size();
    }
}

} // namespace

bool IsEmptyText(const char* text) {
    return text == nullptr || *text == '\0';
}

int SafeTextLength(const char* text) {
    // The test also keeps a null pointer away from Utf8Length.
    return IsEmptyText(text) ? 0 : static_cast<int>(platform::Utf8Length(text));
}

int SafeTextLength(const std::string& text) {
    return static_cast<int>(platform::Utf8Length(text));
}

bool IsDigitsOnly(const char* text) {
    if (text == nullptr) {
        return false;
    }
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') {
            return false;
        }
    }
    return true;
}

bool IsWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    // Bytes of multi-byte UTF-8 characters lie outside A to Z and are compared unchanged, so "Ä"
    // and "ä" differ here.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    // The sizes must be compared first: this form of std::equal reads as many characters from b as
    // a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

void TrimLeftText(std::string& text) {
    std::size_t count = 0;
    while (count < text.size() && IsWhiteSpace(text[count])) {
        ++count;
    }
    // Erasing once after counting moves the remaining text a single time.
    text.erase(0, count);
}

void TrimRightText(std::string& text) {
    std::size_t size = text.size();
    while (size > 0 && IsWhiteSpace(text[size - 1])) {
        --size;
    }
    text.resize(size);
}

void TrimText(std::string& text) {
    TrimLeftText(text);
    TrimRightText(text);
}

// The common core of the printf-style functions. A null format or a formatting error gives an
// empty text and 0. `out` is written only after vsnprintf has finished, so an argument may point
// into the old content of `out`. The caller keeps ownership of `arguments` and must call va_end on
// it.
int FormatToV(std::string& out, const char* format, va_list arguments) {
    if (format == nullptr) {
        out.clear();
        return 0;
    }
    ClassicLocaleScope classic;
    char buffer[kFormatBufferSize];
    // vsnprintf uses up the list it is given. Working on copies leaves `arguments` at the first
    // value, ready for a second pass.
    va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, copy);
    va_end(copy);
    if (length < 0) {
        out.clear();
        return 0;
    }
    // The length returned excludes the terminator, hence "<": 4095 bytes still fit, while 4096
    // would have lost the last one.
    if (static_cast<std::size_t>(length) < sizeof buffer) {
        out.assign(buffer, static_cast<std::size_t>(length));
        return length;
    }
    // The length is now known exactly. The extra byte takes the terminator vsnprintf writes and is
    // cut off again by the resize below.
    std::string grown(static_cast<std::size_t>(length) + 1, '\0');
    va_copy(copy, arguments);
    std::vsnprintf(grown.data(), grown.size(), format, copy);
    va_end(copy);
    grown.resize(static_cast<std::size_t>(length));
    out = std::move(grown);
    return length;
}

int FormatTo(std::string& out, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int length = FormatToV(out, format, arguments);
    va_end(arguments);
    return length;
}

std::string FormatText(const char* format, ...) {
    std::string out;
    va_list arguments;
    va_start(arguments, format);
    FormatToV(out, format, arguments);
    va_end(arguments);
    return out;
}

// The format is known only at run time, so the compiler cannot check the arguments: they must
// match the conversions in the resource text in number, order and type.
std::string FormatResourceText(unsigned id, ...) {
    const auto format = ResourceTexts::Instance().Find(id);
    if (!format) {
        return {};
    }
    std::string out;
    va_list arguments;
    va_start(arguments, id);
    FormatToV(out, format->c_str(), arguments);
    va_end(arguments);
    return out;
}

// The text is returned as stored; percent signs in it are not interpreted, unlike in
// FormatResourceText.
std::string LoadResourceText(unsigned id) {
    return ResourceTexts::Instance().Find(id).value_or(std::string());
}

int WriteFormattedText(std::ostream& file, const char* format, ...) {
    std::string text;
    va_list arguments;
    va_start(arguments, format);
    const int length = FormatToV(text, format, arguments);
    va_end(arguments);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    // A result of 0 can also mean that the formatted text was empty. A stream that had failed
    // before the call gives 0 as well.
    return file.good() ? length : 0;
}

// Because the steps run in order on the same text, a value holding a placeholder can catch a later
// one: "%1 %2" with the values "%2" and "b" becomes "%2 %2" and then "b %2".
void ReplacePlaceholders(std::string& text, const char* value1, const char* value2,
                         const char* value3, const char* value4) {
    const char* values[] = {value1, value2, value3, value4};
    const char* placeholders[] = {"%1", "%2", "%3", "%4"};
    for (int i = 0; i < 4; ++i) {
        if (values[i] == nullptr) {
            continue;
        }
        const auto at = text.find(placeholders[i]);
        if (at != std::string::npos) {
            text.replace(at, 2, values[i]);
        }
    }
}

std::string LongToText(std::int32_t value) {
    return std::to_string(value);
}

std::string IntToText(int value) {
    return std::to_string(value);
}

std::string IntToHexText(std::uint32_t value) {
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
    std::string text(buffer, result.ptr);
    // to_chars writes lower-case digits, so 255 arrives as "ff" and leaves as "FF".
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return (c >= 'a' && c <= 'f') ? static_cast<char>(c - 32) : c; });
    return text;
}

// The cast gives the two's complement pattern: -1 becomes "FFFFFFFF".
std::string IntToHexText(std::int32_t value) {
    return IntToHexText(static_cast<std::uint32_t>(value));
}

std::string DoubleToText(double value, DecimalPoint point) {
    std::string text = FormatDouble(value);
    if (point == DecimalPoint::UserLocale) {
        const std::string separator = GetDecimalSeparator();
        if (separator != ".") {
            // The search resumes behind the inserted separator, so a separator that itself
            // contained a point would not be replaced again.
            for (std::size_t at = text.find('.'); at != std::string::npos;
                 at = text.find('.', at + separator.size())) {
                text.replace(at, 1, separator);
            }
        }
    }
    return text;
}

namespace {

std::string AskDecimalSeparator() {
    const locale_t user = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
    if (user == static_cast<locale_t>(nullptr)) {
        return ".";
    }
    // The text belongs to the locale object, so it is copied before freelocale releases it.
    std::string separator = nl_langinfo_l(RADIXCHAR, user);
    freelocale(user);
    if (separator.empty()) {
        return ".";
    }
    if (separator.size() > 9) {
        separator.resize(9);
    }
    return separator;
}

// The variables that choose the user locale's numbers.
constexpr const char* kLocaleVariables[] = {"LC_ALL", "LC_NUMERIC", "LANG", "LOCPATH"};

// The separator a thread last asked for, with the variables it was asked under.
struct CachedSeparator {
    bool known = false;
    std::string separator;
    // Same order as kLocaleVariables. An empty optional records an unset variable, which differs
    // from one set to an empty text.
    std::array<std::optional<std::string>, std::size(kLocaleVariables)> variables;
};

} // namespace

// Asking the locale means loading it, far more than a number costs: the
// answer is kept per thread until one of the variables changes.
std::string GetDecimalSeparator() {
    // One cache per thread, so no lock is needed; a new thread starts with `known` false and asks
    // the locale once.
    thread_local CachedSeparator cached;
    bool same = cached.known;
    const char* values[std::size(kLocaleVariables)];
    // The loop runs on after a mismatch, because the store below needs every entry of `values`.
    for (std::size_t i = 0; i < std::size(kLocaleVariables); ++i) {
        values[i] = std::getenv(kLocaleVariables[i]);
        const auto& known = cached.variables[i];
        same = same && (values[i] == nullptr ? !known.has_value()
                                             : known.has_value() && *known == values[i]);
    }
    if (same) {
        return cached.separator;
    }
    cached.separator = AskDecimalSeparator();
    for (std::size_t i = 0; i < std::size(kLocaleVariables); ++i) {
        // Copies are kept, since the memory behind getenv's pointers may change when the
        // environment does.
        cached.variables[i] =
            values[i] == nullptr ? std::nullopt : std::optional<std::string>(values[i]);
    }
    cached.known = true;
    return cached.separator;
}

std::int32_t TextToLong(std::string_view text, int radix) {
    const ParsedInteger parsed = ParseInteger(text, radix);
    // The limit is tested before negating, because 2147483648 does not fit the signed type.
    // "-2147483648" and anything below it both take the INT32_MIN branch.
    if (parsed.negative) {
        return parsed.magnitude >= 0x8000'0000ULL ? INT32_MIN
                                                  : -static_cast<std::int32_t>(parsed.magnitude);
    }
    return parsed.magnitude >= 0x7FFF'FFFFULL ? INT32_MAX
                                              : static_cast<std::int32_t>(parsed.magnitude);
}

std::uint32_t TextToULong(std::string_view text, int radix) {
    const ParsedInteger parsed = ParseInteger(text, radix);
    // Overflow wins over the sign, as with strtoul: "-4294967296" gives 4294967295, not 0.
    if (parsed.magnitude > 0xFFFF'FFFFULL) {
        return 0xFFFF'FFFFU;
    }
    const auto value = static_cast<std::uint32_t>(parsed.magnitude);
    // Unsigned subtraction wraps modulo 2^32, so "-1" gives 4294967295.
    return parsed.negative ? 0U - value : value;
}

// Accepts both the user's separator and ".", whichever the text holds. The copy is needed for the
// replacement and because strtod wants a terminated string, which a view does not promise.
double TextToDouble(std::string_view text) {
    std::string copy(text);
    const std::string separator = GetDecimalSeparator();
    if (separator != ".") {
        // Every occurrence is replaced, not just the first. With "," as separator "1,5" reads as
        // 1.5, but "1,234.5" becomes "1.234.5" and reads as 1.234.
        for (std::size_t at = copy.find(separator); at != std::string::npos;
             at = copy.find(separator, at + 1)) {
            copy.replace(at, separator.size(), ".");
        }
    }
    const locale_t classic = ClassicLocale::Instance().Get();
    if (classic == static_cast<locale_t>(nullptr)) {
        return std::strtod(copy.c_str(), nullptr);
    }
    return strtod_l(copy.c_str(), nullptr, classic);
}

// A blank decides the way taken: everything after the last blank is replaced by the next number,
// even a word, which reads as 0. Without a blank only trailing digits are replaced.
std::string NextNumberedName(const std::string& name) {
    const auto blank = name.rfind(' ');
    if (blank != std::string::npos) {
        // The sum is made in 64 bits, so a number that reads as 2147483647 goes on to 2147483648
        // without overflowing.
        const std::int64_t next = std::int64_t{TextToLong(name.substr(blank + 1), 0)} + 1;
        return name.substr(0, blank + 1) + std::to_string(next);
    }
    // Ends as the position where the trailing digits begin: 6 for "Gruppe7". For "Gruppe" it stays
    // at the end, the empty rest reads as 0 and "1" is appended.
    std::size_t digits = name.size();
    while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') {
        --digits;
    }
    const std::int64_t next = std::int64_t{TextToLong(name.substr(digits), 0)} + 1;
    return name.substr(0, digits) + std::to_string(next);
}

// Counts without building the fields. "a;;b" gives 3, as the empty field between two separators
// counts; with quotes on, "a;b" in double quotes followed by ;c gives 2.
int CountTokens(std::string_view text, char separator, Quotes quotes) {
    if (text.empty()) {
        return 0;
    }
    int count = 1;
    bool inQuote = false;
    for (const char c : text) {
        if (quotes == Quotes::On && c == '"') {
            inQuote = !inQuote;
        } else if (c == separator && !inQuote) {
            ++count;
        }
    }
    return count;
}

std::string EscapeRegexChars(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        // The backslash is in the set itself, so one already in the text is doubled and stands for
        // itself.
        if (std::string_view("\\^$.[]()|*+?{}").find(c) != std::string_view::npos) {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

// A field number below 1 or beyond the last field gives an empty text, which callers cannot tell
// from a field that is empty.
std::string GetToken(std::string_view text, int field, char separator, Quotes quotes) {
    if (field < 1) {
        return {};
    }
    // A comma anywhere prevents the fallback, even one inside quotes. "a;b" asked for field 2 with
    // "," gives "b"; "a;b,c" gives "c".
    if (separator == ',' && text.find(',') == std::string_view::npos) {
        separator = ';';
    }
    std::string result;
    int number = 0;
    // The view points at the local `separator`, after any fallback, and is used only while this
    // call runs.
    ScanFields(text, std::string_view(&separator, 1), quotes, [&](std::string value) {
        if (++number == field) {
            result = std::move(value);
            // Returning false stops the scan, so later fields are not extracted.
            return false;
        }
        return true;
    });
    return result;
}

int SplitText(std::string_view text, std::vector<std::string>& array, char separator,
              Quotes quotes) {
    return SplitTextByString(text, array, std::string_view(&separator, 1), quotes);
}

int SplitTextByString(std::string_view text, std::vector<std::string>& array,
                      std::string_view separator, Quotes quotes) {
    // Without this test ScanFields would deliver one empty field for an empty text.
    if (text.empty()) {
        return 0;
    }
    ScanFields(text, separator, quotes, [&](std::string value) {
        array.push_back(std::move(value));
        return true;
    });
    // The array is not cleared, so entries it held before the call are counted too.
    return static_cast<int>(array.size());
}

std::string JoinText(const std::vector<std::string>& array, const char* separator, Quotes quotes) {
    const std::string_view between = separator == nullptr ? std::string_view() : separator;
    std::string result;
    for (std::size_t i = 0; i < array.size(); ++i) {
        if (i > 0) {
            result += between;
        }
        const std::string& element = array[i];
        // Quotes go only round elements that contain the separator: "a;b" and "c" joined by ";"
        // give "a;b" in double quotes, then ;c. Quotes inside an element are not escaped.
        if (quotes == Quotes::On && !between.empty() &&
            element.find(between) != std::string::npos) {
            const char quote = element.find('"') != std::string::npos ? '\'' : '"';
            result += quote;
            result += element;
            result += quote;
        } else {
            result += element;
        }
    }
    return result;
}

// The comparison goes byte by byte, so "Z" sorts before "a". For UTF-8 this order equals the order
// of the code points.
void SortTextArray(std::vector<std::string>& array, SortOrder order) {
    if (order == SortOrder::Ascending) {
        std::stable_sort(array.begin(), array.end(), std::less<>());
    } else {
        std::stable_sort(array.begin(), array.end(), std::greater<>());
    }
}

namespace {
// Both overloads of WideToAnsiTemp share this holder, so a call of either one ends the life of the
// pointer the other returned.
thread_local std::string t_ansiHolder;
thread_local std::string t_wideHolder;
} // namespace

const char* WideToAnsiTemp(const std::string& text) {
    t_ansiHolder = platform::Utf8ToWindows1252(text);
    return t_ansiHolder.c_str();
}

const char* WideToAnsiTemp(const char16_t* text) {
    if (text == nullptr) {
        return nullptr;
    }
    // The conversion goes from UTF-16 over UTF-8, so both overloads end in the same Windows-1252
    // conversion.
    t_ansiHolder = platform::Utf8ToWindows1252(platform::Utf16ToUtf8(text));
    return t_ansiHolder.c_str();
}

// The result is UTF-8, the program's own text form, not wide characters.
const char* AnsiToWideTemp(const char* bytes) {
    if (bytes == nullptr) {
        return nullptr;
    }
    t_wideHolder = platform::Windows1252ToUtf8(bytes);
    return t_wideHolder.c_str();
}

std::string AnsiToText(const char* bytes) {
    return bytes == nullptr ? std::string() : platform::Windows1252ToUtf8(bytes);
}

std::string MakeText(const char* text) {
    // Building a std::string from a null pointer is undefined, hence the test.
    return text == nullptr ? std::string() : text;
}

namespace {

// Created once and kept for the life of the process. It carries character rules only and does not
// follow the user's language. Null when the system has no such locale; MapCase then falls back.
locale_t UnicodeCaseLocale() {
    static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return locale;
}

// Maps one character to exactly one, so "ß" cannot grow into "SS" in upper case.
char32_t MapCase(char32_t c, bool upper) {
    const locale_t locale = UnicodeCaseLocale();
    if (locale != static_cast<locale_t>(0)) {
        const wint_t mapped = upper ? ::towupper_l(static_cast<wint_t>(c), locale)
                                    : ::towlower_l(static_cast<wint_t>(c), locale);
        return static_cast<char32_t>(mapped);
    }
    // Without the locale only the letters A to Z change case; other characters come back
    // unchanged.
    if (upper && c >= U'a' && c <= U'z') {
        return c - U'a' + U'A';
    }
    if (!upper && c >= U'A' && c <= U'Z') {
        return c - U'A' + U'a';
    }
    return c;
}

// Builds a new text instead of changing bytes in place, because a mapped character may need a
// different number of bytes: "ı" takes two and its upper case "I" one. DecodeUtf8 moves `pos` on,
// which drives the loop; the reserve is just a first estimate.
std::string MapTextCase(std::string_view text, bool upper) {
    std::string result;
    result.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        platform::AppendUtf8(result, MapCase(platform::DecodeUtf8(text, pos), upper));
    }
    return result;
}

} // namespace

char32_t ToUpperCharacter(char32_t c) {
    return MapCase(c, true);
}

char32_t ToLowerCharacter(char32_t c) {
    return MapCase(c, false);
}

std::string ToUpperText(std::string_view text) {
    return MapTextCase(text, true);
}

std::string ToLowerText(std::string_view text) {
    return MapTextCase(text, false);
}

// Decodes merely to move `pos` over whole characters, then copies the bytes before it. Three
// characters of "Grüße" are "Grü", four bytes. A count beyond the end gives the whole text.
std::string LeadingCharacters(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t taken = 0; taken < count && pos < text.size(); ++taken) {
        (void)platform::DecodeUtf8(text, pos);
    }
    return std::string(text.substr(0, pos));
}
