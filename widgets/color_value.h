// A colour held as RGB and as HLS (hue in degrees, luminance, saturation),
// each form made current from the other only when it is read. The RGB form
// is a 32-bit word with red in the lowest byte, then green, then blue. It
// also gives the six-digit hexadecimal form and the 140 named colours of the
// dialogs' colour lists (CSS names, two rows differ: see the table).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

using ColorRef = std::uint32_t;

[[nodiscard]] constexpr ColorRef MakeColorRef(std::uint8_t red, std::uint8_t green,
                                              std::uint8_t blue) {
    return static_cast<ColorRef>(red) | (static_cast<ColorRef>(green) << 8) |
           (static_cast<ColorRef>(blue) << 16);
}

class ColorValue {
public:
    static constexpr int kNamedColorCount = 140;

    explicit ColorValue(ColorRef rgb = 0) : m_rgb(rgb) {}

    [[nodiscard]] operator ColorRef();

    [[nodiscard]] std::uint8_t GetRed();
    [[nodiscard]] std::uint8_t GetGreen();
    [[nodiscard]] std::uint8_t GetBlue();
    void SetRed(std::uint8_t red);
    void SetGreen(std::uint8_t green);
    void SetBlue(std::uint8_t blue);

    [[nodiscard]] float GetHue();
    [[nodiscard]] float GetSaturation();
    [[nodiscard]] float GetLuminance();
    void SetHue(float hue);
    void SetSaturation(float saturation);
    void SetLuminance(float luminance);
    void SetHLS(float hue, float luminance, float saturation);

    // "RRGGBB" in upper-case hexadecimal.
    [[nodiscard]] std::string GetString();
    // Three fields of at most two hexadecimal digits; fewer read give black
    // and false. An empty text changes nothing and gives false. The text
    // may come from a settings file: nothing past its end is read.
    bool SetString(std::string_view text);
    [[nodiscard]] static ColorValue FromString(std::string_view text);

    [[nodiscard]] static ColorValue FromIndex(int index);
    [[nodiscard]] static std::string GetNameByIndex(int index);
    // The name of the last table row with this colour, else "#" and GetString.
    [[nodiscard]] std::string GetName();

    void ToHLS();
    void ToRGB();

    [[nodiscard]] bool IsRgbValid() const { return m_rgbValid; }
    [[nodiscard]] bool IsHlsValid() const { return m_hlsValid; }

private:
    void SetByte(int shift, std::uint8_t value);

    ColorRef m_rgb = 0;
    float m_hue = 0;
    float m_saturation = 0;
    float m_luminance = 0;
    bool m_rgbValid = true;
    bool m_hlsValid = false;
};
