// The keyboard's lock states, for status-bar indicators. Qt reads none of
// them; on X11 the server's named XKB indicators are asked, elsewhere
// (Wayland, offscreen) nothing is known.
#pragma once

#include <optional>

struct KeyboardLocks {
    bool caps = false;
    bool num = false;
    bool scroll = false;
};

// Empty where the window system does not tell.
[[nodiscard]] std::optional<KeyboardLocks> ReadKeyboardLocks();
