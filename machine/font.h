#pragma once
#include <cstdint>

namespace cd::font {

constexpr int kGlyphWidth = 8;
constexpr int kGlyphHeight = 14;

// The 14 rows of a character's glyph, bit 7 of each row the leftmost pixel. A character the
// font lacks is drawn as a close equivalent it has (U+2A7D as U+2264 "<=", the scan lines as
// the nearest horizontal line); one without any gets the missing-glyph mark. Control
// characters get their classic PC pictures.
const unsigned char* Glyph(char32_t ch);
// Whether `ch` is drawn as itself or an equivalent, not as the mark.
bool HasGlyph(char32_t ch);
// The character whose glyph `ch` is drawn with (`ch` itself when the font has it), or 0 when
// it gets the mark.
char32_t Shown(char32_t ch);
// The missing-glyph mark: a question mark cut out of a full cell, which no character of the
// font looks like.
const unsigned char* MissingGlyph();

// A letter with a combining mark as the one character the font draws for the two (e and
// U+0301 as U+00E9), or 0 when it has none.
char32_t Compose(char32_t base, char32_t mark);

// Whether the font has a glyph of two cells for `ch` (the wide characters: CJK, kana, Hangul,
// the full-width forms and the wide symbols).
bool HasWideGlyph(char32_t ch);
// The rows of the left or the right cell of `ch` as a character of two columns: its glyph's
// halves, or the missing-glyph mark and a blank cell when it has none.
const unsigned char* WideHalf(char32_t ch, bool right);

}  // namespace cd::font
