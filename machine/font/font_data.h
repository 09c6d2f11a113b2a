/*
 * Maps code points to rows of glyph bitmaps.
 */
#pragma once
#include <cstdint>

namespace cd::font {
struct MapEntry {
  uint32_t codepoint;
  int glyph;
};
extern const unsigned char kGlyphs[][14];
extern const int kGlyphCount;
// Must ascend by codepoint: Find binary-searches it.
extern const MapEntry kMap[];
extern const int kMapSize;
}  // namespace cd::font
