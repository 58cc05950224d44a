// The colour value's two forms, its hexadecimal text and the named-colour
// table. Every conversion is in 32-bit floats and cuts toward zero, as the
// dialogs' colours were always computed; a hexadecimal text is read within
// its own length only.
#include "widgets/color_value.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace {

// The hex value has red in its high byte, the reverse of a ColorRef, so it must pass through
// ToColorRef before it is compared or handed out.
struct NamedColor {
    std::uint32_t hex; // 0xRRGGBB as written
    const char* name;
};

// In the order of the dialogs' colour lists. Two rows are not the CSS
// keyword's: "cornflower" is cornflowerblue, "darkseagreen" is 8FBC8B.
constexpr std::array<NamedColor, ColorValue::kNamedColorCount> kNamedColors{{
    {0xF0F8FF, "aliceblue"},
    {0xFAEBD7, "antiquewhite"},
    {0x00FFFF, "aqua"},
    {0x7FFFD4, "aquamarine"},
    {0xF0FFFF, "azure"},
    {0xF5F5DC, "beige"},
    {0xFFE4C4, "bisque"},
    {0x000000, "black"},
    {0xFFEBCD, "blanchedalmond"},
    {0x0000FF, "blue"},
    {0x8A2BE2, "blueviolet"},
    {0xA52A2A, "brown"},
    {0xDEB887, "burlywood"},
    {0x5F9EA0, "cadetblue"},
    {0x7FFF00, "chartreuse"},
    {0xD2691E, "chocolate"},
    {0xFF7F50, "coral"},
    {0x6495ED, "cornflower"},
    {0xFFF8DC, "cornsilk"},
    {0xDC143C, "crimson"},
    {0x00FFFF, "cyan"},
    {0x00008B, "darkblue"},
    {0x008B8B, "darkcyan"},
    {0xB8860B, "darkgoldenrod"},
    {0xA9A9A9, "darkgray"},
    {0x006400, "darkgreen"},
    {0xBDB76B, "darkkhaki"},
    {0x8B008B, "darkmagenta"},
    {0x556B2F, "darkolivegreen"},
    {0xFF8C00, "darkorange"},
    {0x9932CC, "darkorchid"},
    {0x8B0000, "darkred"},
    {0xE9967A, "darksalmon"},
    {0x8FBC8B, "darkseagreen"},
    {0x483D8B, "darkslateblue"},
    {0x2F4F4F, "darkslategray"},
    {0x00CED1, "darkturquoise"},
    {0x9400D3, "darkviolet"},
    {0xFF1493, "deeppink"},
    {0x00BFFF, "deepskyblue"},
    {0x696969, "dimgray"},
    {0x1E90FF, "dodgerblue"},
    {0xB22222, "firebrick"},
    {0xFFFAF0, "floralwhite"},
    {0x228B22, "forestgreen"},
    {0xFF00FF, "fuchsia"},
    {0xDCDCDC, "gainsboro"},
    {0xF8F8FF, "ghostwhite"},
    {0xFFD700, "gold"},
    {0xDAA520, "goldenrod"},
    {0x808080, "gray"},
    {0x008000, "green"},
    {0xADFF2F, "greenyellow"},
    {0xF0FFF0, "honeydew"},
    {0xFF69B4, "hotpink"},
    {0xCD5C5C, "indianred"},
    {0x4B0082, "indigo"},
    {0xFFFFF0, "ivory"},
    {0xF0E68C, "khaki"},
    {0xE6E6FA, "lavender"},
    {0xFFF0F5, "lavenderblush"},
    {0x7CFC00, "lawngreen"},
    {0xFFFACD, "lemonchiffon"},
    {0xADD8E6, "lightblue"},
    {0xF08080, "lightcoral"},
    {0xE0FFFF, "lightcyan"},
    {0xFAFAD2, "lightgoldenrodyellow"},
    {0x90EE90, "lightgreen"},
    {0xD3D3D3, "lightgray"},
    {0xFFB6C1, "lightpink"},
    {0xFFA07A, "lightsalmon"},
    {0x20B2AA, "lightseagreen"},
    {0x87CEFA, "lightskyblue"},
    {0x778899, "lightslategray"},
    {0xB0C4DE, "lightsteelblue"},
    {0xFFFFE0, "lightyellow"},
    {0x00FF00, "lime"},
    {0x32CD32, "limegreen"},
    {0xFAF0E6, "linen"},
    {0xFF00FF, "magenta"},
    {0x800000, "maroon"},
    {0x66CDAA, "mediumaquamarine"},
    {0x0000CD, "mediumblue"},
    {0xBA55D3, "mediumorchid"},
    {0x9370DB, "mediumpurple"},
    {0x3CB371, "mediumseagreen"},
    {0x7B68EE, "mediumslateblue"},
    {0x00FA9A, "mediumspringgreen"},
    {0x48D1CC, "mediumturquoise"},
    {0xC71585, "mediumvioletred"},
    {0x191970, "midnightblue"},
    {0xF5FFFA, "mintcream"},
    {0xFFE4E1, "mistyrose"},
    {0xFFE4B5, "moccasin"},
    {0xFFDEAD, "navajowhite"},
    {0x000080, "navy"},
    {0xFDF5E6, "oldlace"},
    {0x808000, "olive"},
    {0x6B8E23, "olivedrab"},
    {0xFFA500, "orange"},
    {0xFF4500, "orangered"},
    {0xDA70D6, "orchid"},
    {0xEEE8AA, "palegoldenrod"},
    {0x98FB98, "palegreen"},
    {0xAFEEEE, "paleturquoise"},
    {0xDB7093, "palevioletred"},
    {0xFFEFD5, "papayawhip"},
    {0xFFDAB9, "peachpuff"},
    {0xCD853F, "peru"},
    {0xFFC0CB, "pink"},
    {0xDDA0DD, "plum"},
    {0xB0E0E6, "powderblue"},
    {0x800080, "purple"},
    {0xFF0000, "red"},
    {0xBC8F8F, "rosybrown"},
    {0x4169E1, "royalblue"},
    {0x8B4513, "saddlebrown"},
    {0xFA8072, "salmon"},
    {0xF4A460, "sandybrown"},
    {0x2E8B57, "seagreen"},
    {0xFFF5EE, "seashell"},
    {0xA0522D, "sienna"},
    {0xC0C0C0, "silver"},
    {0x87CEEB, "skyblue"},
    {0x6A5ACD, "slateblue"},
    {0x708090, "slategray"},
    {0xFFFAFA, "snow"},
    {0x00FF7F, "springgreen"},
    {0x4682B4, "steelblue"},
    {0xD2B48C, "tan"},
    {0x008080, "teal"},
    {0xD8BFD8, "thistle"},
    {0xFF6347, "tomato"},
    {0x40E0D0, "turquoise"},
    {0xEE82EE, "violet"},
    {0xF5DEB3, "wheat"},
    {0xFFFFFF, "white"},
    {0xF5F5F5, "whitesmoke"},
    {0xFFFF00, "yellow"},
    {0x9ACD32, "yellowgreen"},
}};

// Reverses the byte order: coral, 0xFF7F50 in the table, becomes the ColorRef 0x507FFF.
constexpr ColorRef ToColorRef(std::uint32_t hex) {
    return MakeColorRef(static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8),
                        static_cast<std::uint8_t>(hex));
}

// Gives -1 for a character that is no hexadecimal digit, which is how ScanHexField finds the end
// of a field.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool IsScanSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One "%2x" field as the C library's scanner reads it: blanks skipped, then
// at most two characters, a sign counting as one of them.
bool ScanHexField(std::string_view text, std::size_t& position, unsigned& value) {
    // Skipped blanks do not count toward the field's width, so "FF 7F 50" reads the same as
    // "FF7F50".
    while (position < text.size() && IsScanSpace(text[position])) {
        ++position;
    }
    int width = 2;
    bool negative = false;
    // A sign uses up one of the two characters and leaves room for a single digit: "-12" is read
    // as -1, with the 2 left for the next field.
    if (position < text.size() && (text[position] == '-' || text[position] == '+')) {
        negative = text[position] == '-';
        ++position;
        --width;
    }
    unsigned result = 0;
    int digits = 0;
    while (width > 0 && position < text.size()) {
        const int digit = HexDigit(text[position]);
        if (digit < 0) {
            break;
        }
        result = result * 16 + static_cast<unsigned>(digit);
        ++position;
        ++digits;
        --width;
    }
    // The text ended, or no digit followed the blanks and sign. The value is left alone, but the
    // position may already have moved, so a caller should not go on scanning after a failure. One
    // digit is enough for success: "F" reads as 15.
    if (digits == 0) {
        return false;
    }
    // Unsigned negation wraps, so "-1" gives 0xFFFFFFFF, of which SetString keeps the low byte,
    // 0xFF.
    value = negative ? 0U - result : result;
    return true;
}

// Gives one channel's level between m1, the lowest, and m2, the highest, for a hue already shifted
// for that channel. The level rises over 0 to 60 degrees, stays at m2 up to 180, falls until 240
// and is m1 for the rest of the circle.
float HlsValue(float m1, float m2, float hue) {
    // One turn of correction is enough for a hue of 0 to 360, since ToRGB shifts it by at most 120
    // either way, giving -120 to 480.
    if (hue > 360) {
        hue -= 360;
    } else if (hue < 0) {
        hue += 360;
    }
    if (hue < 60) {
        return m1 + (m2 - m1) * hue / 60;
    }
    if (hue < 180) {
        return m2;
    }
    if (hue < 240) {
        return m1 + (m2 - m1) * (240 - hue) / 60;
    }
    return m1;
}

// Cuts instead of rounding: 0.5 gives 127.5 and so 127. The value must lie within 0 to 1, as
// nothing is clamped here and an integer of 256 or more would keep only its low byte.
std::uint8_t CutByte(float value) {
    return static_cast<std::uint8_t>(static_cast<int>(value * 255));
}

} // namespace

// Not const, like the getters, because reading may first have to bring the cached RGB form up to
// date.
ColorValue::operator ColorRef() {
    ToRGB();
    return m_rgb;
}

std::uint8_t ColorValue::GetRed() {
    ToRGB();
    return static_cast<std::uint8_t>(m_rgb);
}

std::uint8_t ColorValue::GetGreen() {
    ToRGB();
    return static_cast<std::uint8_t>(m_rgb >> 8);
}

std::uint8_t ColorValue::GetBlue() {
    ToRGB();
    return static_cast<std::uint8_t>(m_rgb >> 16);
}

void ColorValue::SetByte(int shift, std::uint8_t value) {
    // The two bytes that are not replaced must be current first; after an HLS setter they would
    // still belong to the previous colour.
    ToRGB();
    m_rgb = (m_rgb & ~(ColorRef{0xFF} << shift)) | (static_cast<ColorRef>(value) << shift);
    // Only now is the HLS form dropped, since ToRGB above may have needed it. The next HLS read
    // derives it from the changed word.
    m_hlsValid = false;
}

void ColorValue::SetRed(std::uint8_t red) {
    SetByte(0, red);
}
void ColorValue::SetGreen(std::uint8_t green) {
    SetByte(8, green);
}
void ColorValue::SetBlue(std::uint8_t blue) {
    SetByte(16, blue);
}

float ColorValue::GetHue() {
    ToHLS();
    return m_hue;
}

float ColorValue::GetSaturation() {
    ToHLS();
    return m_saturation;
}

float ColorValue::GetLuminance() {
    ToHLS();
    return m_luminance;
}

void ColorValue::SetHue(float hue) {
    // Saturation and luminance must be current before RGB is marked stale, because from then on
    // the three HLS fields are the only source of the colour. On a grey the new hue is stored but
    // does not show while the saturation is 0.
    ToHLS();
    m_hue = hue;
    m_rgbValid = false;
}

void ColorValue::SetSaturation(float saturation) {
    // A grey read from RGB has hue 0, so raising its saturation alone turns it reddish.
    ToHLS();
    m_saturation = saturation;
    m_rgbValid = false;
}

void ColorValue::SetLuminance(float luminance) {
    ToHLS();
    m_luminance = luminance;
    m_rgbValid = false;
}

// All three fields are replaced, so unlike the single setters it needs no ToHLS first. The values
// are stored unclamped: hue belongs in 0 to 360, the other two in 0 to 1.
void ColorValue::SetHLS(float hue, float luminance, float saturation) {
    m_hue = hue;
    m_luminance = luminance;
    m_saturation = saturation;
    m_hlsValid = true;
    m_rgbValid = false;
}

std::string ColorValue::GetString() {
    ToRGB();
    // Six digits and the terminator need seven characters, so the text always fits. Red comes
    // first here although it is the lowest byte: 0x507FFF prints as "FF7F50".
    char text[8];
    std::snprintf(text, sizeof text, "%02X%02X%02X", GetRed(), GetGreen(), GetBlue());
    return text;
}

bool ColorValue::SetString(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    std::size_t position = 0;
    unsigned fields[3] = {0, 0, 0};
    int read = 0;
    // The count is tested before fields[read] is used, which keeps the index below 3. Scanning
    // stops at the first field that fails, and whatever follows the third field is ignored.
    while (read < 3 && ScanHexField(text, position, fields[read])) {
        ++read;
    }
    // "#FF7F50" ends here at its first character, and so does the short form "F80", which yields
    // only F8 and 0.
    if (read < 3) {
        m_rgb = 0;
        m_rgbValid = true;
        m_hlsValid = false;
        return false;
    }
    m_rgb = MakeColorRef(static_cast<std::uint8_t>(fields[0]), static_cast<std::uint8_t>(fields[1]),
                         static_cast<std::uint8_t>(fields[2]));
    m_rgbValid = true;
    m_hlsValid = false;
    return true;
}

// The result of SetString is not passed on: an empty or unreadable text gives black, just as
// "000000" does. A caller that must tell them apart uses SetString itself.
ColorValue ColorValue::FromString(std::string_view text) {
    ColorValue value;
    value.SetString(text);
    return value;
}

ColorValue ColorValue::FromIndex(int index) {
    // An index outside the table gives black, the same colour as the "black" row; GetNameByIndex
    // tells the two apart with its empty name.
    if (index < 0 || index >= kNamedColorCount) {
        return ColorValue();
    }
    return ColorValue(ToColorRef(kNamedColors[static_cast<std::size_t>(index)].hex));
}

std::string ColorValue::GetNameByIndex(int index) {
    if (index < 0 || index >= kNamedColorCount) {
        return {};
    }
    return kNamedColors[static_cast<std::size_t>(index)].name;
}

std::string ColorValue::GetName() {
    ToRGB();
    // Searching from the end decides between names that share a colour: 0x00FFFF gives "cyan"
    // rather than "aqua", and 0xFF00FF gives "magenta" rather than "fuchsia".
    for (int index = kNamedColorCount - 1; index >= 0; --index) {
        // All 32 bits are compared, so a value constructed with a non-zero top byte matches no row
        // and gets the "#" form.
        if (ToColorRef(kNamedColors[static_cast<std::size_t>(index)].hex) == m_rgb) {
            return kNamedColors[static_cast<std::size_t>(index)].name;
        }
    }
    return "#" + GetString();
}

void ColorValue::ToHLS() {
    // At least one of the two forms is valid at any time, so a stale HLS form means that m_rgb is
    // current and can be read directly. For example, coral (255, 127, 80) has sum 335 and delta
    // 175, which gives luminance 0.657, saturation 175 / 175 = 1 and a hue of about 16 degrees.
    if (m_hlsValid) {
        return;
    }
    const int red = static_cast<std::uint8_t>(m_rgb);
    const int green = static_cast<std::uint8_t>(m_rgb >> 8);
    const int blue = static_cast<std::uint8_t>(m_rgb >> 16);
    const int max = std::max({red, green, blue});
    const int min = std::min({red, green, blue});
    const int sum = max + min;
    const float delta = static_cast<float>(max - min);
    // 510 is twice 255, so this is the mean of the largest and smallest channel on a scale of 0 to
    // 1.
    m_luminance = static_cast<float>(sum) / 510.0F;
    // A grey has no spread between its channels; the hue formulas below would divide by a delta of
    // zero.
    if (max == min) {
        m_saturation = 0;
        m_hue = 0;
    } else {
        // Neither divisor can be zero: max is above min here, so the sum is greater than 0 and
        // less than 510.
        m_saturation = m_luminance <= 0.5F ? delta / static_cast<float>(sum)
                                           : delta / static_cast<float>(510 - sum);
        // Each of these is the channel's distance below the maximum as a share of the spread: 0
        // for the largest channel, 1 for the smallest.
        const float rc = static_cast<float>(max - red) / delta;
        const float gc = static_cast<float>(max - green) / delta;
        const float bc = static_cast<float>(max - blue) / delta;
        // Each test that holds overwrites the hue: of equal maxima the later wins.
        if (red == max) {
            // Starting from 6 sixths of the circle instead of 0 keeps the hue positive: the range
            // is 300 to 420 degrees.
            m_hue = (bc + 6 - gc) * 60;
        }
        if (green == max) {
            m_hue = (rc + 2 - bc) * 60;
        }
        if (blue == max) {
            m_hue = (gc + 4 - rc) * 60;
        }
        // Only the red case can exceed 360. Coral's 376 becomes 16 here, while pure red is exactly
        // 360 and stays so.
        if (m_hue > 360) {
            m_hue -= 360;
        }
    }
    m_hlsValid = true;
}

void ColorValue::ToRGB() {
    if (m_rgbValid) {
        return;
    }
    // Without saturation the hue has no effect, and all channels equal the luminance.
    if (m_saturation == 0) {
        const std::uint8_t grey = CutByte(m_luminance);
        m_rgb = MakeColorRef(grey, grey, grey);
    } else {
        // m2 is the level of the strongest channel and m1 that of the weakest, with the luminance
        // midway between them. Luminance 0.5 with saturation 1 gives m2 = 1 and m1 = 0.
        const float m2 = m_luminance <= 0.5F
                             ? m_luminance + m_luminance * m_saturation
                             : m_luminance + m_saturation - m_luminance * m_saturation;
        const float m1 = 2 * m_luminance - m2;
        // Red and blue read the same curve as green, 120 degrees ahead and behind. At hue 120 red
        // looks up 240 and gets m1, green looks up 120 and gets m2, and blue looks up 0 and gets
        // m1: a green.
        m_rgb =
            MakeColorRef(CutByte(HlsValue(m1, m2, m_hue + 120)), CutByte(HlsValue(m1, m2, m_hue)),
                         CutByte(HlsValue(m1, m2, m_hue - 120)));
    }
    // The HLS form stays valid, so a hue that was set reads back as given and not as recomputed
    // from the cut bytes.
    m_rgbValid = true;
}
