// Lightening and darkening of colours in HLS space, on the packed HLS form
// of the drawing helpers: bits 0-7 hue (0 to 255 for 0 to 360 degrees),
// bits 8-15 luminance, bits 16-23 saturation (0 to 255 each).
#pragma once

#include <cstdint>

#include <QColor>

#include "widgets/color_value.h"

[[nodiscard]] std::uint32_t RgbToHls(ColorRef color);
[[nodiscard]] ColorRef HlsToRgb(std::uint32_t hls);
// Positive percentages move the luminance (saturation) toward 255 by that
// share of the remaining distance, negative ones scale it down.
[[nodiscard]] ColorRef AdjustColor(ColorRef color, int luminancePercent, int saturationPercent);
[[nodiscard]] QColor AdjustColor(const QColor& color, int luminancePercent, int saturationPercent);

[[nodiscard]] QColor ToQColor(ColorRef color);
[[nodiscard]] ColorRef ToColorRef(const QColor& color);
