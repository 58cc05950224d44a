// What the menu-dialogue SMS services get typed: the service's screen takes
// bytes of Windows-1252, one key at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace menu_sms {

// The first `count` characters of a UTF-8 text in Windows-1252, with no
// other change, except that a character Windows-1252 lacks and a control
// character become blanks: a typed CR or TAB would end the service's input
// field early and type the rest into the next one.
[[nodiscard]] std::string TypedText(std::string_view text,
                                    std::size_t count = std::string_view::npos);

} // namespace menu_sms
