// Dial strings come from targets and calls, that is from outside: before one
// reaches the modem it must hold only what a dial command means (digits and
// the dial modifiers "*#+,WPT!@") and be of a bounded length, so that no
// number can end the dial command and append a command of its own, or make
// the modem layer pause or send control characters ("~", "^").
#pragma once

#include <cstddef>
#include <string_view>

inline constexpr std::size_t kMaxDialStringLength = 64;

// True for a non-empty text of at most kMaxDialStringLength characters of
// the dial alphabet.
[[nodiscard]] bool IsValidDialString(std::string_view number);
