// The byte layouts of the serial and network text displays: Siebert's line
// commands, VISUAL's framed line and its confirmation, WIBOND's serial
// telegrams (effect, colours, text) with their check character and its
// network telegram, Valentin's pixel-row telegram with its check byte, and
// the six-byte reply by which an acknowledging display confirms.
//
// Texts come in as UTF-8 without control characters and go out in the
// Windows code page, one byte per character.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace display {

inline constexpr char kStx = '\x02';
inline constexpr char kEtx = '\x03';
inline constexpr char kAck = '\x06';
inline constexpr char kCr = '\x0D';
inline constexpr char kDc1 = '\x11';
inline constexpr char kEsc = '\x1B';

// The status "2" of a reply: the display's own failure.
inline constexpr std::int32_t kResultDisplayFailure = 130;

// The text one byte per character, a single blank for an empty text.
[[nodiscard]] std::string DisplayBytes(const std::string& text);

// ESC, 0x30 + address, "0", ETX, check character, CR.
[[nodiscard]] std::string ExpectedReply(std::int32_t address);
// The result of a reply whose status byte is `status` instead of "0".
[[nodiscard]] std::int32_t ReplyStatusResult(char status);
// XOR of `body`, moved into 0x30 to 0x6F.
[[nodiscard]] char CheckCharacter(std::string_view body);

// Siebert: the strings of one line ("$L", the attribute commands, the
// text with "$" doubled, or one blank), each written on its own; still
// UTF-8.
[[nodiscard]] std::vector<std::string> SiebertLineStrings(std::int32_t row, std::int32_t attribute,
                                                          const std::string& text);

// VISUAL: STX, address, "0", 0x31 + row, 0x20 + attribute, text, ETX.
[[nodiscard]] std::string VisualTelegram(std::int32_t address, std::int32_t row,
                                         std::int32_t attribute, const std::string& text);
// STX, address, "A", ETX.
[[nodiscard]] std::string VisualConfirmation(std::int32_t address);

// WIBOND serial telegrams and the network one.
[[nodiscard]] char WibondEffectCharacter(std::int32_t attribute);
[[nodiscard]] char WibondColourCharacter(std::int32_t attribute);
[[nodiscard]] char WibondTextCodeCharacter(std::int32_t attribute);
[[nodiscard]] std::string WibondEffectTelegram(std::int32_t address, std::int32_t attribute);
[[nodiscard]] std::string WibondColoursTelegram(std::int32_t address, std::int32_t row,
                                                std::int32_t attribute, const std::string& text);
[[nodiscard]] std::string WibondTextTelegram(std::int32_t address, std::int32_t row,
                                             std::int32_t attribute, const std::string& text);
// `text` is already in display bytes (a template line's sequences kept).
[[nodiscard]] std::string WibondNetTelegram(std::int32_t row, std::int32_t attribute, char mode,
                                            const std::string& text);
// The mode character of a template line: justification code and blink.
[[nodiscard]] char WibondModeCharacter(std::int32_t justification, bool blink);

// Valentin: the geometry of a display and the telegram of one line, or
// none when a pixel row of the line does not fit two hex digits.
struct ValentinGeometry {
    std::int32_t pixelOffset = 0;
    std::int32_t pixelsPerLine = 12;
    std::int32_t width = 160;
    bool tilde = false;
};
// `text` is already in display bytes.
[[nodiscard]] std::optional<std::string>
ValentinTelegram(const ValentinGeometry& geometry, std::int32_t address, std::int32_t row,
                 std::int32_t attribute, std::int32_t justification, const std::string& text);

} // namespace display
