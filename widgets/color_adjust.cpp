// Colour lightening and darkening on the packed HLS bytes, in integer
// arithmetic, so that the menus' shades are the same on every machine.
#include "widgets/color_adjust.h"

namespace {

// Integer division cuts toward zero, so the result lands on or just short of the exact share. For
// value 100, +50 gives 100 + 155 * 50 / 100 = 177 and -50 gives 50; +100 reaches 255 and -100
// reaches 0. Percentages must stay within -100 to 100, because AdjustColor shifts the result into
// its byte without a mask.
int Adjust(int value, int percent) {
    if (percent > 0) {
        return value + (255 - value) * percent / 100;
    }
    if (percent < 0) {
        return value * (percent + 100) / 100;
    }
    return value;
}

} // namespace

std::uint32_t RgbToHls(ColorRef color) {
    ColorValue value(color & 0xFFFFFFU);
    // The hue is scaled from degrees to a byte and cut, so blue's 240 becomes 170. Pure red comes
    // out of ColorValue as 360, not 0, and so is stored as 255.
    const auto hue = static_cast<std::uint32_t>(static_cast<int>(value.GetHue() * 255 / 360));
    const auto luminance = static_cast<std::uint32_t>(static_cast<int>(value.GetLuminance() * 255));
    const auto saturation =
        static_cast<std::uint32_t>(static_cast<int>(value.GetSaturation() * 255));
    return (hue & 0xFF) | ((luminance & 0xFF) << 8) | ((saturation & 0xFF) << 16);
}

ColorRef HlsToRgb(std::uint32_t hls) {
    const int hue = static_cast<int>(hls & 0xFF);
    const int luminance = static_cast<int>((hls >> 8) & 0xFF);
    const int saturation = static_cast<int>((hls >> 16) & 0xFF);
    // A grey takes the luminance byte directly as its three channels, so no float division and cut
    // can shift it.
    if (saturation == 0) {
        const auto grey = static_cast<std::uint8_t>(luminance);
        return MakeColorRef(grey, grey, grey);
    }
    ColorValue value;
    value.SetHLS(static_cast<float>(hue) * 360 / 255, static_cast<float>(luminance) / 255,
                 static_cast<float>(saturation) / 255);
    // SetHLS left the RGB form stale; the conversion to ColorRef computes it here.
    return value;
}

// The hue byte passes through unchanged. Black with a luminance of +20 goes from 0 to 51 and gives
// 0x333333. A grey has hue 0, so a positive saturation percentage tints it red.
ColorRef AdjustColor(ColorRef color, int luminancePercent, int saturationPercent) {
    const std::uint32_t hls = RgbToHls(color);
    const int luminance = Adjust(static_cast<int>((hls >> 8) & 0xFF), luminancePercent);
    const int saturation = Adjust(static_cast<int>((hls >> 16) & 0xFF), saturationPercent);
    return HlsToRgb((hls & 0xFF) | (static_cast<std::uint32_t>(luminance) << 8) |
                    (static_cast<std::uint32_t>(saturation) << 16));
}

QColor AdjustColor(const QColor& color, int luminancePercent, int saturationPercent) {
    return ToQColor(AdjustColor(ToColorRef(color), luminancePercent, saturationPercent));
}

QColor ToQColor(ColorRef color) {
    return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                  static_cast<int>((color >> 16) & 0xFF));
}

// Alpha has no place in a ColorRef and is dropped, so a colour that goes through the QColor
// overload of AdjustColor comes back opaque.
ColorRef ToColorRef(const QColor& color) {
    const QColor rgb = color.toRgb();
    return MakeColorRef(static_cast<std::uint8_t>(rgb.red()),
                        static_cast<std::uint8_t>(rgb.green()),
                        static_cast<std::uint8_t>(rgb.blue()));
}
