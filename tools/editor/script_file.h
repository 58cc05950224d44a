// Script files (".stscr"): the text up to the first zero byte, UTF-8, or
// Windows-1252 when the bytes are not UTF-8; written back as UTF-8 with no
// terminator. A file beyond the bounds below is refused whole, so that no
// file can stall the editor's window.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/result.h"

inline constexpr std::size_t kMaxScriptFileBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxScriptLineBytes = 256 * 1024;

struct ScriptFileText {
    std::string text;         // UTF-8
    std::size_t cutBytes = 0; // bytes from the zero byte on, not shown
    bool windows1252 = false; // the bytes were not UTF-8
};

// The file's bytes as the editor shows them; an error text that names the
// bound a file breaks.
[[nodiscard]] platform::Result<ScriptFileText> DecodeScriptBytes(std::string_view bytes);
[[nodiscard]] platform::Result<ScriptFileText> ReadScriptFile(const std::string& path);
// Replaces the file whole (a temporary file renamed over it).
[[nodiscard]] platform::Status WriteScriptFile(const std::string& path, std::string_view text);
