#pragma once
#include <cstdint>

namespace cd::font {
struct MapEntry {
  uint32_t codepoint;
  int glyph;
};
extern const unsigned char kGlyphs[][14];
extern const int kGlyphCount;
extern const MapEntry kMap[];
extern const int kMapSize;

// A letter and a combining mark that the font draws as one character; sorted by base, mark.
struct Composition {
  uint32_t base, mark, composed;
};
extern const Composition kCompositions[];
extern const int kCompositionCount;

// The characters of two columns: code points first to last have the glyphs from `glyph` on,
// each as its left and its right cell (14 rows each), deflated with zlib.
struct WideRun {
  uint32_t first, last;
  int glyph;
};
extern const unsigned char kWideGlyphsDeflated[];
extern const unsigned long kWideGlyphsDeflatedSize;
extern const unsigned long kWideGlyphBytes;
extern const WideRun kWideRuns[];
extern const int kWideRunCount;
}  // namespace cd::font
