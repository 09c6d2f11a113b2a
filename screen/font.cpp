/*
 * Finds the bitmap for a character through a code point map that leads to a glyph index. Control
 * codes are first swapped for their PC pictures, so both public functions agree on them; a miss is
 * reported by one and replaced by the other.
 */
#include "font.h"

#include <algorithm>

#include "screen/font/font_data.h"

namespace cd::font {
namespace {

// The PC character set shows pictures for codes 1 to 31 and 127.
constexpr char32_t kControlPictures[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};

// The binary search needs kMap sorted by code point. A miss is -1 because 0 is a valid index.
int Find(char32_t ch) {
  const MapEntry* end = kMap + kMapSize;
  const MapEntry* it = std::lower_bound(
      kMap, end, ch, [](const MapEntry& e, char32_t c) { return e.codepoint < c; });
  if (it != end && it->codepoint == ch) return it->glyph;
  return -1;
}

char32_t Normalise(char32_t ch) {
  if (ch < 32) return kControlPictures[ch];
  if (ch == 127) return 0x2302;
  return ch;
}

}  // namespace

bool HasGlyph(char32_t ch) { return Find(Normalise(ch)) >= 0; }

const unsigned char* Glyph(char32_t ch) {
  int g = Find(Normalise(ch));
  if (g < 0) g = Find(0xFFFD);
  if (g < 0) g = Find(U'?');
  return kGlyphs[g < 0 ? 0 : g];
}

}  // namespace cd::font
