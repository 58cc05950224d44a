// The two glyph tables of the fax page encoder, made by
// scripts/make-fax-fonts: for each code 32 to 255 its 16-bit column words
// (bit r the pixel of row r), left column first, ended by 0xFFFF.
#pragma once

#include <cstdint>

namespace fax_fonts {

inline constexpr std::uint16_t kEndOfGlyph = 0xFFFF;
inline constexpr int kFirstCode = 32;
inline constexpr int kGlyphCount = 224;

// Proportional, 1 to 16 columns a glyph.
extern const std::uint16_t kProportional[];
// Fixed, 8 columns a glyph (224 records of 9 words).
extern const std::uint16_t kFixed[];

} // namespace fax_fonts
