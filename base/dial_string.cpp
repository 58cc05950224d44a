/*
 * Checks a dial string in one pass: the length first, then character by character, where a
 * character passes as a digit, a listed modifier or a sign at its one permitted place.
 */
#include "base/dial_string.h"

bool IsValidDialString(std::string_view number, DialAlphabet alphabet) {
    const std::size_t bound =
        alphabet == DialAlphabet::Modem ? kMaxDialStringLength : kMaxIsdnNumberLength;
    if (number.empty() || number.size() > bound) {
        return false;
    }
    const std::string_view modifiers = alphabet == DialAlphabet::Modem ? "*#+,WPT!@" : "*#";
    for (std::size_t i = 0; i < number.size(); ++i) {
        const char c = number[i];
        const bool digit = c >= '0' && c <= '9';
        // "+49" passes for Isdn and "4+9" does not, since that alphabet's modifiers leave out "+".
        const bool leadingPlus = alphabet == DialAlphabet::Isdn && c == '+' && i == 0;
        // A mobile modem's voice call: ";" ends the dial, nothing may follow.
        const bool voiceEnd =
            alphabet == DialAlphabet::Modem && c == ';' && i + 1 == number.size() && i > 0;
        if (!digit && !leadingPlus && !voiceEnd && modifiers.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}
