// Dial strings come from targets, calls and commands, that is from outside:
// before one reaches a modem or the network it must hold only what a dial
// means and be of a bounded length, so that no number can end the dial
// command and append a command of its own, or make the modem layer pause or
// send control characters ("~", "^"). Every place that stores or dials a
// number asks here.
#pragma once

#include <cstddef>
#include <string_view>

// Which dial a number is for: a modem's dial command takes the dial
// modifiers "*#+,WPT!@" besides the digits, and one ";" at the very end
// (a mobile modem's voice call); an ISDN called-party number
// holds digits, "*" and "#", with "+" only in front.
enum class DialAlphabet { Modem, Isdn };

inline constexpr std::size_t kMaxDialStringLength = 64;
inline constexpr std::size_t kMaxIsdnNumberLength = 32;

// True for a non-empty text of the alphabet's characters within its bound.
[[nodiscard]] bool IsValidDialString(std::string_view number,
                                     DialAlphabet alphabet = DialAlphabet::Modem);
