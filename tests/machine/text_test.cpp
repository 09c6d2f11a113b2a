// The text grid: wrapping, line ends, scrolling, the text dump, the glyphs.
#include <gtest/gtest.h>

#include <cstring>
#include <ios>
#include <set>
#include <string>
#include <vector>

#include "machine/font.h"
#include "machine/screen.h"

namespace cd {
namespace {

TEST(PrintText, EightyCharactersWithLineEndAdvanceOneRow) {
  Screen s;
  s.Print(std::u32string(80, U'a'), true);
  EXPECT_EQ(s.Row(), 2);
  EXPECT_EQ(s.Col(), 1);
  s.Print(U"", true);  // the empty text with a line end only moves down
  EXPECT_EQ(s.Row(), 3);
}

TEST(PrintText, TextThatDoesNotFitStartsANewRowUnlessAtColumnOne) {
  Screen s;
  s.Print(U"hello", false);
  s.Print(std::u32string(76, U'b'), false);  // 76 > 81 - 6
  EXPECT_EQ(s.CellAt(1, 6).ch, 0u);
  EXPECT_EQ(s.CellAt(2, 1).ch, U'b');
  Screen t;
  t.Print(std::u32string(100, U'c'), false);  // longer than a row: split at column 81
  EXPECT_EQ(t.CellAt(1, 80).ch, U'c');
  EXPECT_EQ(t.CellAt(2, 20).ch, U'c');
  EXPECT_EQ(t.CellAt(2, 21).ch, 0u);
  EXPECT_EQ(t.Row(), 2);
  EXPECT_EQ(t.Col(), 21);
}

TEST(PrintText, LastLineOnRow24WithoutLineEndScrollsNothing) {
  Screen s;
  s.SetCursor(1, 1);
  s.Print(U"top", false);
  s.SetCursor(24, 1);
  s.Print(std::u32string(70, U'z'), false);
  EXPECT_EQ(s.CellAt(1, 1).ch, U't');
  EXPECT_EQ(s.Row(), 24);
}

TEST(PrintText, LineEndOnRows24And25ScrollsRows1To24AndNeverRow25) {
  for (int row : {24, 25}) {
    Screen s;
    s.SetCursor(2, 1);
    s.Print(U"second", false);
    s.SetCursor(25, 1);
    s.Print(U"status", false);
    s.FillBox(0, 14, 7, 27, 5);  // graphics in row 2, column 1
    s.SetCursor(row, 10);
    s.LineEnd();
    EXPECT_EQ(s.Row(), 24) << row;
    EXPECT_EQ(s.Col(), 1);
    EXPECT_EQ(s.CellAt(1, 1).ch, U's') << "row 2 moved up";
    EXPECT_EQ(s.Pixel(3, 3), 5) << "graphics move with the text";
    EXPECT_EQ(s.Pixel(3, 17), 0);
    EXPECT_EQ(s.CellAt(25, 1).ch, U's') << "row 25 stays";
    EXPECT_EQ(s.CellAt(24, 1).ch, 0u) << "row 24 cleared";
  }
}

TEST(PrintText, WrapOnRow24ScrollsBeforeTheCharacter) {
  Screen s;
  s.SetCursor(24, 80);
  s.Print(U"x", false);
  EXPECT_EQ(s.Col(), 81);
  s.Print(U"y", false);
  EXPECT_EQ(s.CellAt(23, 80).ch, U'x');
  EXPECT_EQ(s.CellAt(24, 1).ch, U'y');
  // Two characters do not fit in column 80, so the line end comes before both.
  Screen t;
  t.SetCursor(24, 80);
  t.Print(U"xy", false);
  EXPECT_EQ(t.CellAt(24, 1).ch, U'x');
  EXPECT_EQ(t.CellAt(24, 2).ch, U'y');
}

TEST(TextDump, BlanksWhereNothingWasPrintedAndClearedByClear) {
  Screen s;
  s.SetForeground(1);
  s.Print(U"Hi \u00e9", true);
  std::string dump = s.TextDump();
  EXPECT_EQ(dump.substr(0, 6), "Hi \xc3\xa9 ");
  EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 25);
  s.Clear();
  EXPECT_EQ(s.TextDump().substr(0, 5), "     ");
  EXPECT_EQ(s.Row(), 1);
}

TEST(Glyphs, CharacterCellUsesForegroundAndAttributeZero) {
  Screen s;
  s.SetForeground(9);
  s.Print(U"A", false);
  int fg = 0, bg = 0;
  for (int y = 0; y < 14; ++y)
    for (int x = 0; x < 8; ++x) {
      fg += s.Pixel(x, y) == 9;
      bg += s.Pixel(x, y) == 0;
    }
  EXPECT_GT(fg, 10);
  EXPECT_GT(bg, 40);
  EXPECT_EQ(fg + bg, 112);
}

TEST(Glyphs, MissingCharactersGetAVisibleReplacementAndControlsTheirPictures) {
  EXPECT_TRUE(font::HasGlyph(U'A'));
  EXPECT_TRUE(font::HasGlyph(U'\u2591'));  // light shade
  EXPECT_FALSE(font::HasGlyph(U'\U0001F600'));
  auto lit = [](const unsigned char* g) {
    int n = 0;
    for (int r = 0; r < 14; ++r) n += __builtin_popcount(g[r]);
    return n;
  };
  EXPECT_GT(lit(font::Glyph(U'\U0001F600')), 0);
  EXPECT_EQ(lit(font::Glyph(U' ')), 0);
  EXPECT_GT(lit(font::Glyph(U'\x01')), 0);  // the smiling face
  EXPECT_NE(font::Glyph(U'A'), font::Glyph(U'B'));
}

// The double and the mixed single and double lines of the PC's character set, each by the
// lines that leave it up, down, left and right (0 none, 1 single, 2 double): each line reaches
// the cell's edge where the plain lines (U+2500, U+2502, U+2550, U+2551) do, so that they join.
TEST(Glyphs, DoubleLinesAreTheirOwnAndJoinThePlainOnes) {
  const struct {
    char32_t ch;
    int up, down, left, right;
  } cases[] = {
      {U'\u2550', 0, 0, 2, 2}, {U'\u2551', 2, 2, 0, 0}, {U'\u2552', 0, 1, 0, 2},
      {U'\u2553', 0, 2, 0, 1}, {U'\u2554', 0, 2, 0, 2}, {U'\u2555', 0, 1, 2, 0},
      {U'\u2556', 0, 2, 1, 0}, {U'\u2557', 0, 2, 2, 0}, {U'\u2558', 1, 0, 0, 2},
      {U'\u2559', 2, 0, 0, 1}, {U'\u255A', 2, 0, 0, 2}, {U'\u255B', 1, 0, 2, 0},
      {U'\u255C', 2, 0, 1, 0}, {U'\u255D', 2, 0, 2, 0}, {U'\u255E', 1, 1, 0, 2},
      {U'\u255F', 2, 2, 0, 1}, {U'\u2560', 2, 2, 0, 2}, {U'\u2561', 1, 1, 2, 0},
      {U'\u2562', 2, 2, 1, 0}, {U'\u2563', 2, 2, 2, 0}, {U'\u2564', 0, 1, 2, 2},
      {U'\u2565', 0, 2, 1, 1}, {U'\u2566', 0, 2, 2, 2}, {U'\u2567', 1, 0, 2, 2},
      {U'\u2568', 2, 0, 1, 1}, {U'\u2569', 2, 0, 2, 2}, {U'\u256A', 1, 1, 2, 2},
      {U'\u256B', 2, 2, 1, 1}, {U'\u256C', 2, 2, 2, 2},
  };
  // A glyph's top or bottom row, and the rows lit in its first or last column.
  auto column = [](const unsigned char* g, unsigned bit) {
    std::vector<int> rows;
    for (int y = 0; y < 14; ++y)
      if (g[y] & bit) rows.push_back(y);
    return rows;
  };
  const unsigned char vertical[3] = {0, font::Glyph(U'\u2502')[0], font::Glyph(U'\u2551')[0]};
  const std::vector<int> horizontal[3] = {
      {}, column(font::Glyph(U'\u2500'), 0x80), column(font::Glyph(U'\u2550'), 0x80)};
  ASSERT_NE(vertical[1], vertical[2]);
  ASSERT_NE(horizontal[1], horizontal[2]);
  std::set<std::vector<unsigned char>> seen;
  for (const auto& c : cases) {
    const unsigned char* g = font::Glyph(c.ch);
    const std::string what = "U+" + std::to_string(uint32_t(c.ch));
    EXPECT_EQ(g[0], vertical[c.up]) << what << ", up";
    EXPECT_EQ(g[13], vertical[c.down]) << what << ", down";
    EXPECT_EQ(column(g, 0x80), horizontal[c.left]) << what << ", left";
    EXPECT_EQ(column(g, 0x01), horizontal[c.right]) << what << ", right";
    seen.insert(std::vector<unsigned char>(g, g + 14));
    for (char32_t single = 0x2500; single < 0x2550; ++single)
      EXPECT_NE(std::memcmp(g, font::Glyph(single), 14), 0) << what << " drawn as a single line";
  }
  EXPECT_EQ(seen.size(), std::size(cases));  // no two alike
}

TEST(Glyphs, TheMissingMarkLooksLikeNoCharacterOfTheFont) {
  // Not even U+FFFD, whose glyph in this font is a plain diamond.
  const unsigned char* mark = font::MissingGlyph();
  for (char32_t ch = 32; ch < 0x10000; ++ch) {
    if (!font::HasGlyph(ch)) continue;
    const unsigned char* g = font::Glyph(ch);
    EXPECT_NE(std::memcmp(g, mark, 14), 0) << std::hex << uint32_t(ch);
  }
  EXPECT_EQ(font::Glyph(U'\u2603'), mark);  // the snowman has no equivalent
  EXPECT_EQ(font::Shown(U'\u2603'), 0u);
}

TEST(Glyphs, CharactersTheFontLacksAreDrawnAsTheirEquivalents) {
  const struct {
    char32_t ch, as;
  } cases[] = {
      // What libvterm gives for the DEC special graphics y, z and o, p, r, s.
      {U'\u2A7D', U'\u2264'}, {U'\u2A7E', U'\u2265'},
      {U'\u23BA', U'\u00AF'},                          // scan line 1: the font's top line
      {U'\u23BB', U'\u2500'},                          // scan lines 3 and 7: its middle one
      {U'\u23BC', U'\u2500'}, {U'\u23BD', U'_'},       // scan line 9: its bottom one
      {U'\u2032', U'\''},     {U'\u2594', U'\u00AF'},  // the upper one-eighth block as the top line
      {U'\uFF5E', U'~'},                               // the last full-width ASCII
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(font::HasGlyph(c.ch)) << std::hex << uint32_t(c.ch);
    EXPECT_EQ(font::Shown(c.ch), c.as) << std::hex << uint32_t(c.ch);
    EXPECT_EQ(font::Glyph(c.ch), font::Glyph(c.as)) << std::hex << uint32_t(c.ch);
  }
  // Every character the DEC special graphics set gives has a glyph of its own or an
  // equivalent (0x5F is a blank, 0x60-0x7E the pictures).
  for (char32_t ch :
       U"\u25C6\u2592\u2409\u240C\u240D\u240A\u00B0\u00B1\u2424\u240B\u2518\u2510"
       U"\u250C\u2514\u253C\u23BA\u23BB\u2500\u23BC\u23BD\u251C\u2524\u2534\u252C"
       U"\u2502\u2A7D\u2A7E\u03C0\u2260\u00A3\u00B7")
    if (ch) {
      EXPECT_TRUE(font::HasGlyph(ch)) << std::hex << uint32_t(ch);
    }
}

TEST(Utf8, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(DecodeUtf8("a\xff"
                       "b"),
            U"a\uFFFDb");
  EXPECT_EQ(DecodeUtf8("\xc3"), U"\uFFFD");
  EXPECT_EQ(DecodeUtf8("\xc0\xaf"), U"\uFFFD\uFFFD");  // overlong
  EXPECT_EQ(EncodeUtf8(DecodeUtf8("caf\xc3\xa9 \xe2\x82\xac")), "caf\xc3\xa9 \xe2\x82\xac");
}

}  // namespace
}  // namespace cd

namespace cd {
namespace {

TEST(MoveBlock, MovesPixelsAndCharactersInEitherDirection) {
  for (int shift : {-2, 2}) {
    Screen s;
    for (int r = 5; r <= 9; ++r) {
      s.SetCursor(r, 3);
      s.Print(std::u32string(1, char32_t(U'a' + r)), false);
    }
    s.FillBox(16, 4 * 14, 23, 5 * 14 - 1, 12);  // graphics in row 5, column 3
    s.MoveBlock(5 + shift, 3, 5, 3, 5, 2);      // overlapping source and destination
    for (int r = 5; r <= 9; ++r)
      EXPECT_EQ(s.CellAt(r + shift, 3).ch, char32_t(U'a' + r)) << "shift " << shift << " row " << r;
    EXPECT_EQ(s.Pixel(16, (4 + shift) * 14 + 13), 12) << "shift " << shift;
  }
  Screen t;
  t.MoveBlock(24, 1, 1, 1, 5, 80);  // out of the grid: nothing moves, nothing breaks
  EXPECT_EQ(t.CellAt(24, 1).ch, 0u);
}

}  // namespace
}  // namespace cd
