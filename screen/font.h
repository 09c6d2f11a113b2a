#pragma once
#include <cstdint>

namespace cd::font {

constexpr int kGlyphWidth = 8;
constexpr int kGlyphHeight = 14;

// The 14 rows of a character's glyph, bit 7 of each row the leftmost pixel. Characters the font
// lacks get a visible replacement glyph; control characters get their classic PC pictures.
const unsigned char* Glyph(char32_t ch);
bool HasGlyph(char32_t ch);

}  // namespace cd::font
