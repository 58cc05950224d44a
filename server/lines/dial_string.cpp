/*
 * Accepts a number only when its length fits and each character is listed; "030;" fails at the
 * semicolon.
 */
#include "server/lines/dial_string.h"

bool IsValidDialString(std::string_view number) {
    if (number.empty() || number.size() > kMaxDialStringLength) {
        return false;
    }
    for (const char c : number) {
        const bool digit = c >= '0' && c <= '9';
        if (!digit && std::string_view("*#+,WPT!@").find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}
