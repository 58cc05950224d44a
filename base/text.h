// Text and number functions: the rules by which every part of the system
// tests, trims, formats, splits and converts texts and numbers. Command
// parsing and the settings file build on these exact rules.
//
// Texts are UTF-8 in std::string; a "character" that a user or peer counts
// is a code point. The functions named Ansi convert to and from the 8-bit
// Windows-1252 bytes of peers that read a fixed code set. White space is
// exactly blank, tab, line feed, vertical tab, form feed and carriage return,
// whatever locale the program runs under.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#define MOLTRANE_PRINTF_FORMAT(formatIndex, firstArg)                                              \
    __attribute__((format(printf, formatIndex, firstArg)))

// Safe tests.
[[nodiscard]] bool IsEmptyText(const char* text);
[[nodiscard]] inline bool IsEmptyText(const std::string& text) {
    return text.empty();
}
// 0 for an empty text, otherwise the length in characters (code points).
[[nodiscard]] int SafeTextLength(const char* text);
[[nodiscard]] int SafeTextLength(const std::string& text);
// False for a null pointer; true when every character is 0 to 9 (also when empty).
[[nodiscard]] bool IsDigitsOnly(const char* text);
[[nodiscard]] bool IsWhiteSpace(char c);
// Equal but for the case of the letters A to Z (names of keys, programs,
// processes), whatever locale the program runs under.
[[nodiscard]] bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// Letters in upper or lower case by Unicode's simple mapping (not the
// process locale's); a character without a case stays as it is.
[[nodiscard]] char32_t ToUpperCharacter(char32_t c);
[[nodiscard]] char32_t ToLowerCharacter(char32_t c);
[[nodiscard]] std::string ToUpperText(std::string_view text);
[[nodiscard]] std::string ToLowerText(std::string_view text);

// The first `count` characters (code points) of the text: a cut that never
// splits a character.
[[nodiscard]] std::string LeadingCharacters(std::string_view text, std::size_t count);

// Trimming in place by the library's white-space set.
void TrimLeftText(std::string& text);
void TrimRightText(std::string& text);
void TrimText(std::string& text);

// printf-style formatting, always with "." as decimal point. Each call has
// a working buffer of its own of 4096 bytes that grows for longer results.
// Returns the length of the result in bytes.
int FormatTo(std::string& out, const char* format, ...) MOLTRANE_PRINTF_FORMAT(2, 3);
[[nodiscard]] std::string FormatText(const char* format, ...) MOLTRANE_PRINTF_FORMAT(1, 2);
int FormatToV(std::string& out, const char* format, va_list arguments);

// String resources: the format is the text with that id in the current
// resource module, else in the program's other modules (ResourceTexts);
// an id found nowhere gives an empty format and an empty result.
[[nodiscard]] std::string FormatResourceText(unsigned id, ...);
[[nodiscard]] std::string LoadResourceText(unsigned id);

// Formats like FormatTo and writes the bytes, without a terminator, to the
// stream. Returns the length formatted, or 0 when the write failed.
int WriteFormattedText(std::ostream& file, const char* format, ...) MOLTRANE_PRINTF_FORMAT(2, 3);

// Replaces the first "%1" by value1, then the first "%2" by value2 and so on,
// skipping null values. Later steps see the text produced by earlier ones.
void ReplacePlaceholders(std::string& text, const char* value1, const char* value2 = nullptr,
                         const char* value3 = nullptr, const char* value4 = nullptr);

// Numbers to texts.
[[nodiscard]] std::string LongToText(std::int32_t value);
[[nodiscard]] std::string IntToText(int value);
// Upper-case hexadecimal, no leading zeros; negative values as 32-bit two's complement.
[[nodiscard]] std::string IntToHexText(std::int32_t value);
[[nodiscard]] std::string IntToHexText(std::uint32_t value);
enum class DecimalPoint { Dot, UserLocale };
// "%lg": six significant digits, the shorter of fixed and exponent notation.
[[nodiscard]] std::string DoubleToText(double value, DecimalPoint point = DecimalPoint::Dot);
// The decimal separator of the user's locale (LC_ALL, LC_NUMERIC, LANG).
[[nodiscard]] std::string GetDecimalSeparator();

// Texts to numbers; they never fail: a text without a number gives 0.
// The strtol rules with 32-bit results: radix 0 reads "0x" as hexadecimal
// and a leading "0" as octal (so "08" reads as 0), out-of-range values give
// 2147483647 or -2147483648.
[[nodiscard]] std::int32_t TextToLong(std::string_view text, int radix = 0);
// The strtoul rules: a leading "-" negates modulo 2^32, overflow gives 4294967295.
[[nodiscard]] std::uint32_t TextToULong(std::string_view text, int radix = 0);
// strtod rules after replacing the user's decimal separator by ".".
[[nodiscard]] double TextToDouble(std::string_view text);

// "Gruppe 7" -> "Gruppe 8", "Neue Gruppe" -> "Neue 1", "Gruppe7" -> "Gruppe8",
// "Gruppe" -> "Gruppe1".
[[nodiscard]] std::string NextNumberedName(const std::string& name);

// Token lists. Fields are counted from 1; with the quote flag double quotes
// protect separators and each field loses one leading and one trailing
// double quote. Fields are never trimmed.
enum class Quotes { Off, On };
// 0 for an empty text, else 1 + the separators outside quoted stretches.
[[nodiscard]] int CountTokens(std::string_view text, char separator, Quotes quotes = Quotes::Off);
// A "," separator falls back to ";" when the text holds no comma at all.
// The text with every regular-expression metacharacter behind a backslash.
[[nodiscard]] std::string EscapeRegexChars(std::string_view text);
[[nodiscard]] std::string GetToken(std::string_view text, int field, char separator,
                                   Quotes quotes = Quotes::Off);
// Appends every field (a trailing separator gives a last empty field) and
// returns the array's size afterwards; an empty text appends nothing and
// returns 0.
int SplitText(std::string_view text, std::vector<std::string>& array, char separator,
              Quotes quotes = Quotes::Off);
// As SplitText with a separator of several characters; an empty separator
// gives one field holding the whole text.
int SplitTextByString(std::string_view text, std::vector<std::string>& array,
                      std::string_view separator, Quotes quotes = Quotes::Off);
// A null separator joins directly (and takes no quoting). With the quote
// flag an element holding the separator is written in double quotes, or in
// single quotes when it also holds a double quote.
[[nodiscard]] std::string JoinText(const std::vector<std::string>& array, const char* separator,
                                   Quotes quotes = Quotes::Off);
enum class SortOrder { Ascending, Descending };
// Stable, ordinal (case-sensitive) sort in place.
void SortTextArray(std::vector<std::string>& array, SortOrder order = SortOrder::Ascending);

// Conversions between the program's texts and 8-bit Windows-1252. The
// holders are per thread: the pointer stays valid until the next call of the
// same function on the same thread.
[[nodiscard]] const char* WideToAnsiTemp(const std::string& text);
[[nodiscard]] const char* WideToAnsiTemp(const char16_t* text);
// Null for a null text.
[[nodiscard]] const char* AnsiToWideTemp(const char* bytes);
[[nodiscard]] std::string AnsiToText(const char* bytes);
// A copy of the text; empty for a null pointer.
[[nodiscard]] std::string MakeText(const char* text);
[[nodiscard]] inline const char* GetTextPointer(const std::string& text) {
    return text.c_str();
}
