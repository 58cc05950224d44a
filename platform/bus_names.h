// Names and texts on D-Bus, the bus that stands in for the system's DDE
// conversations and COM local servers (../docs/architecture.md).
//
// The system's service, topic and class names may hold any character, a bus
// name element or an object path element only [A-Za-z0-9_] (and a bus name
// element no leading digit). One escaping serves both: every byte outside
// [A-Za-z0-9] becomes "_" and two upper-case hexadecimal digits, a leading
// digit too, and the empty name is the lone "_". The underscore is escaped
// as well, so that every escaped text reads back as exactly one name.
//
// D-Bus strings are UTF-8 without NUL; ToBusText makes any text fit, so a
// text that came from a serial line can never make a reply fail.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

[[nodiscard]] std::string EscapeBusNameElement(std::string_view name);
// None for a text that no name escapes to.
[[nodiscard]] std::optional<std::string> UnescapeBusNameElement(std::string_view element);

// Broken UTF-8 becomes U+FFFD, NUL becomes U+FFFD too; valid text is kept.
[[nodiscard]] std::string ToBusText(std::string_view text);

} // namespace platform
