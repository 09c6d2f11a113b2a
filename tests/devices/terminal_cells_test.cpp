// What the terminal display shows for a cell, and the bytes it sends for a picture.
#include "devices/terminal_cells.h"

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <ios>
#include <ostream>
#include <string>
#include <vector>

#include "machine/button.h"
#include "machine/screen.h"
#include "support/harness.h"

namespace cd::term {
namespace {

std::array<uint32_t, 16> StandardRgb(int background = 7) {
  std::array<uint32_t, 16> rgb;
  for (int a = 0; a < 16; ++a) rgb[a] = EgaToRgb(kStandardPalette[a]);
  rgb[0] = EgaToRgb(background);  // colours 1 on 7: attribute 0 shows light grey like the face
  return rgb;
}

// 14 rows of 8 characters: '0' attribute 0 (the ground), '.' 7 (face), 'W' 15, 'D' 8, 'B' 1.
std::vector<uint8_t> Pattern(const std::array<const char*, 14>& rows) {
  std::vector<uint8_t> px;
  for (const char* r : rows)
    for (int x = 0; x < 8; ++x)
      px.push_back(r[x] == 'W' ? 15 : r[x] == 'D' ? 8 : r[x] == 'B' ? 1 : r[x] == '.' ? 7 : 0);
  return px;
}

constexpr uint32_t kGrey = 0xAAAAAA, kWhite = 0xFFFFFF, kDark = 0x555555, kBlue = 0x0000AA;

// How a block choice looks: the colour letter of each quadrant, top left, top right, bottom
// left, bottom right ('.' grey, 'W' white, 'D' dark grey, 'B' blue, '?' anything else).
std::string Look(char32_t ch, uint32_t fg, uint32_t bg) {
  int mask = -1;
  for (int m = 0; m < 16; ++m)
    if (QuadrantChar(m) == ch) mask = m;
  if (mask < 0) return "not a block";
  std::string look;
  for (int q = 0; q < 4; ++q) {
    const uint32_t c = (mask >> q & 1) ? fg : bg;
    look += c == kGrey ? '.' : c == kWhite ? 'W' : c == kDark ? 'D' : c == kBlue ? 'B' : '?';
  }
  return look;
}

struct BlockCase {
  const char* name;
  std::array<const char*, 14> rows;
  const char* look;
};

class ChooseBlockTest : public ::testing::TestWithParam<BlockCase> {};

TEST_P(ChooseBlockTest, Looks) {
  const BlockCase& c = GetParam();
  const std::array<uint32_t, 16> rgb = StandardRgb();
  const std::vector<uint8_t> px = Pattern(c.rows);
  const BlockChoice b = ChooseBlock(px.data(), 8, rgb);
  EXPECT_EQ(Look(b.ch, rgb[b.fg], rgb[b.bg]), c.look);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, ChooseBlockTest,
    ::testing::Values(
        BlockCase{
            "AllFace",
            {"........", "........", "........", "........", "........", "........", "........",
             "........", "........", "........", "........", "........", "........", "........"},
            "...."},
        // Ground and face are different attributes of one colour: still one colour.
        BlockCase{
            "GroundAndFaceAlike",
            {"00000000", "00000000", "........", "........", "0000....", "0000....", "........",
             "........", "........", "........", "........", "........", "00000000", "00000000"},
            "...."},
        BlockCase{
            "TopHalfWhite",
            {"WWWWWWWW", "WWWWWWWW", "WWWWWWWW", "WWWWWWWW", "WWWWWWWW", "WWWWWWWW", "WWWWWWWW",
             "........", "........", "........", "........", "........", "........", "........"},
            "WW.."},
        BlockCase{
            "BottomHalfWhite",
            {"........", "........", "........", "........", "........", "........", "........",
             "WWWWWWWW", "WWWWWWWW", "WWWWWWWW", "WWWWWWWW", "WWWWWWWW", "WWWWWWWW", "WWWWWWWW"},
            "..WW"},
        BlockCase{
            "LeftHalfBlue",
            {"BBBB....", "BBBB....", "BBBB....", "BBBB....", "BBBB....", "BBBB....", "BBBB....",
             "BBBB....", "BBBB....", "BBBB....", "BBBB....", "BBBB....", "BBBB....", "BBBB...."},
            "B.B."},
        // A button's top edge: ground, then 5 rows of highlight, then face.
        BlockCase{
            "HighlightBand",
            {"00000000", "00000000", "00000000", "00000000", "00000000", "00000000", "WWWWWWWW",
             "WWWWWWWW", "WWWWWWWW", "WWWWWWWW", "WWWWWWWW", "........", "........", "........"},
            "..WW"},
        // A button's bottom edge: the shadow band straddles the middle, 3 rows above and 2
        // below; a plain majority would lose it, the cell shows it in its upper half.
        BlockCase{
            "ShadowBandAcrossTheMiddle",
            {"........", "........", "........", "........", "DDDDDDDD", "DDDDDDDD", "DDDDDDDD",
             "DDDDDDDD", "DDDDDDDD", "00000000", "00000000", "00000000", "00000000", "00000000"},
            "DD.."},
        // A band against the background that falls across the middle goes to the half on the
        // figure's side, whichever half holds more of its rows: the top edge of a button (3
        // rows above the middle, 2 below) and its bottom edge (2 above, 3 below).
        BlockCase{
            "TopBandAcrossTheMiddleLeansInwards",
            {"00000000", "00000000", "00000000", "00000000", "WWWWWWWW", "WWWWWWWW", "WWWWWWWW",
             "WWWWWWWW", "WWWWWWWW", "........", "........", "........", "........", "........"},
            "..WW"},
        BlockCase{
            "BottomBandAcrossTheMiddleLeansInwards",
            {"........", "........", "........", "........", "........", "DDDDDDDD", "DDDDDDDD",
             "DDDDDDDD", "DDDDDDDD", "DDDDDDDD", "00000000", "00000000", "00000000", "00000000"},
            "DD.."},
        // A line on the background alone has no inside: it shows where most of it is.
        BlockCase{
            "LoneLineAcrossTheMiddle",
            {"00000000", "00000000", "00000000", "00000000", "WWWWWWWW", "WWWWWWWW", "WWWWWWWW",
             "WWWWWWWW", "WWWWWWWW", "00000000", "00000000", "00000000", "00000000", "00000000"},
            "WW.."},
        // Two pixel columns of highlight at the right: half a quadrant, still shown.
        BlockCase{
            "ThinHighlightColumn",
            {"000000WW", "000000WW", "000000WW", "000000WW", "000000WW", "000000WW", "000000WW",
             "000000WW", "000000WW", "000000WW", "000000WW", "000000WW", "000000WW", "000000WW"},
            ".W.W"},
        // One stray pixel does not make a block.
        BlockCase{
            "SinglePixel",
            {"........", "........", "........", "...W....", "........", "........", "........",
             "........", "........", "........", "........", "........", "........", "........"},
            "...."},
        // The diagonal quadrants.
        BlockCase{
            "Diagonal",
            {"DDDD....", "DDDD....", "DDDD....", "DDDD....", "DDDD....", "DDDD....", "DDDD....",
             "....DDDD", "....DDDD", "....DDDD", "....DDDD", "....DDDD", "....DDDD", "....DDDD"},
            "D..D"},
        // Three quadrants of shadow, one of face.
        BlockCase{
            "ThreeQuadrants",
            {"DDDD....", "DDDD....", "DDDD....", "DDDD....", "DDDD....", "DDDD....", "DDDD....",
             "DDDDDDDD", "DDDDDDDD", "DDDDDDDD", "DDDDDDDD", "DDDDDDDD", "DDDDDDDD", "DDDDDDDD"},
            "D.DD"}),
    [](const auto& p) { return std::string(p.param.name); });

// One look has two spellings (a block on one colour, or its complement with the colours
// swapped): the rarer colour is the foreground, and with as many pixels of each the lower mask
// (the standard half blocks) is taken. Text captures of the screen read better that way.
TEST(ChooseBlockSpelling, RarerColourInFrontThenStandardHalfBlocks) {
  const std::array<uint32_t, 16> rgb = StandardRgb();
  struct Case {
    std::array<const char*, 14> rows;
    char32_t ch;
    uint32_t fg;
  };
  const Case cases[] = {
      {{"DDDD....", "DDDD....", "DDDD....", "DDDD....", "DDDD....", "DDDD....", "DDDD....",
        "DDDDDDDD", "DDDDDDDD", "DDDDDDDD", "DDDDDDDD", "DDDDDDDD", "DDDDDDDD", "DDDDDDDD"},
       U'\u259D',
       kGrey},
      {{"........", "........", "........", "........", "........", "........", "........",
        "WWWWWWWW", "WWWWWWWW", "WWWWWWWW", "WWWWWWWW", "WWWWWWWW", "WWWWWWWW", "WWWWWWWW"},
       U'\u2580',
       kGrey},
      {{"000000WW", "000000WW", "000000WW", "000000WW", "000000WW", "000000WW", "000000WW",
        "000000WW", "000000WW", "000000WW", "000000WW", "000000WW", "000000WW", "000000WW"},
       U'\u2590',
       kWhite},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> px = Pattern(c.rows);
    const BlockChoice b = ChooseBlock(px.data(), 8, rgb);
    EXPECT_EQ(uint32_t(b.ch), uint32_t(c.ch)) << c.rows[7];
    EXPECT_EQ(rgb[b.fg], c.fg) << c.rows[7];
  }
}

// The corners of a real button: the main menu's first one (x 222-372, y 62-92) covers cells
// 28 to 47 of rows 5 to 7.
struct ButtonCellCase {
  const char* name;
  int row, col;
  const char* look;
};

class ButtonCellsTest : public ::testing::TestWithParam<ButtonCellCase> {};

TEST_P(ButtonCellsTest, ReadsAsRaisedButton) {
  const ButtonCellCase& c = GetParam();
  test::Run run = test::MakeRun("");
  Machine& m = *run.machine;
  m.SetColours(1, 7);
  m.ClearScreen();
  DrawButton(m, ButtonRect{222, 372, 62, 92});
  const Screen& s = m.screen();
  std::array<uint32_t, 16> rgb;
  for (int a = 0; a < 16; ++a) rgb[a] = s.AttributeRgb(a);
  const uint8_t* px = s.Pixels() + (c.row - 1) * kCellH * kWidth + (c.col - 1) * kCellW;
  const BlockChoice b = ChooseBlock(px, kWidth, rgb);
  EXPECT_EQ(Look(b.ch, rgb[b.fg], rgb[b.bg]), c.look);
}

INSTANTIATE_TEST_SUITE_P(
    MainMenuButton, ButtonCellsTest,
    ::testing::Values(
        // Highlight: the top band in the lower halves of row 5, the left band in the right half
        // of column 28 and the left half of column 29.
        ButtonCellCase{"TopLeftCorner", 5, 28, "...W"}, ButtonCellCase{"TopEdge", 5, 35, "..WW"},
        ButtonCellCase{"LeftEdgeOuter", 6, 28, ".W.W"},
        ButtonCellCase{"LeftEdgeInner", 6, 29, "W.W."}, ButtonCellCase{"Face", 6, 40, "...."},
        // Shadow: the bottom band across the middle of row 7, the right band in column 47.
        ButtonCellCase{"BottomEdge", 7, 35, "DD.."}, ButtonCellCase{"RightEdge", 6, 47, "D.D."},
        // The joins: the highlight ends above the lower-left one, the shadow starts below the
        // upper-right one.
        ButtonCellCase{"LowerLeftJoinOuter", 7, 28, ".W.."},
        ButtonCellCase{"LowerLeftJoinInner", 7, 29, ".D.."},
        ButtonCellCase{"UpperRightJoin", 5, 47, "..D."}),
    [](const auto& p) { return std::string(p.param.name); });

// A menu's buttons lie at different heights of the 14-row text grid (a numbered button's top
// edge at row 4, 5, 6 or 7 of its first cell); the terminal must show each of them with the
// same cells, as the window shows them with the same pixels. Each case draws one menu's column
// of buttons and reads every button's three rows of cells, quadrant by quadrant.
std::string Repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

struct ButtonColumnCase {
  const char* name;
  int x1, x2;
  std::vector<int> tops;             // y1 of each button; y2 = y1 + 30
  std::array<std::string, 3> shape;  // the looks of the button's cells, row by row
};

void PrintTo(const ButtonColumnCase& c, std::ostream* os) { *os << c.name; }

class ButtonColumnTest : public ::testing::TestWithParam<ButtonColumnCase> {};

TEST_P(ButtonColumnTest, EveryButtonShowsTheSameCells) {
  const ButtonColumnCase& c = GetParam();
  test::Run run = test::MakeRun("");
  Machine& m = *run.machine;
  m.SetColours(1, 7);
  m.ClearScreen();
  for (int y1 : c.tops) DrawButton(m, ButtonRect{c.x1, c.x2, y1, y1 + 30});
  const Screen& s = m.screen();
  std::array<uint32_t, 16> rgb, codes;
  for (int a = 0; a < 16; ++a) {
    rgb[a] = s.AttributeRgb(a);
    codes[a] = ColourCode(rgb[a], ColourMode::Direct);
  }
  const int col1 = c.x1 / kCellW + 1, col2 = c.x2 / kCellW + 1;
  for (size_t b = 0; b < c.tops.size(); ++b) {
    const int row1 = c.tops[b] / kCellH + 1;
    // The cells above and below are the plain ground.
    ASSERT_EQ((c.tops[b] + 30) / kCellH + 1, row1 + 2) << "button " << b + 1;
    for (int r = 0; r < 3; ++r) {
      std::string looks;
      for (int col = col1 - 1; col <= col2 + 1; ++col) {
        const TermCell t = CellPicture(s, row1 + r, col, rgb, codes);
        if (!looks.empty()) looks += ' ';
        looks += Look(t.ch, t.fg, t.bg);
      }
      EXPECT_EQ(looks, c.shape[size_t(r)])
          << "button " << b + 1 << " (y1 = " << c.tops[b] << "), its row " << r + 1;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Menus, ButtonColumnTest,
    ::testing::Values(
        // Numbered buttons: highlight in the lower half of the first row, shadow in the upper
        // half of the last, joins at the lower left and upper right.
        ButtonColumnCase{
            "NumberedButtons",
            141,
            171,
            {60, 103, 145, 188, 230, 273},
            {".... ...W ..WW ..WW ..W. ..D. ....", ".... .W.W W.W. .... .... D.D. ....",
             ".... .W.. .D.. DD.. DD.. D... ...."}},
        ButtonColumnCase{
            "DecryptionButtons",
            141,
            171,
            {62, 104},
            {".... ...W ..WW ..WW ..W. ..D. ....", ".... .W.W W.W. .... .... D.D. ....",
             ".... .W.. .D.. DD.. DD.. D... ...."}},
        // The main menu's (the wide face in between is left out of the looks by its width).
        ButtonColumnCase{"MainMenuButtons",
                         222,
                         372,
                         {62, 117, 173, 229},
                         {".... ...W" + Repeat(" ..WW", 18) + " ..D. ....",
                          ".... .W.W W.W." + Repeat(" ....", 16) + " .... D.D. ....",
                          ".... .W.. .D.." + Repeat(" DD..", 16) + " DD.. D... ...."}}),
    [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------- colours

struct ColourCase {
  uint32_t rgb;
  int index256, index16;
};

class ColourMatchTest : public ::testing::TestWithParam<ColourCase> {};

TEST_P(ColourMatchTest, Nearest) {
  const ColourCase& c = GetParam();
  EXPECT_EQ(Nearest256(c.rgb), c.index256);
  EXPECT_EQ(Nearest16(c.rgb), c.index16);
}

INSTANTIATE_TEST_SUITE_P(
    EgaAndOthers, ColourMatchTest,
    ::testing::Values(
        // The standard EGA colours, attribute by attribute.
        ColourCase{0x000000, 16, 0}, ColourCase{0x0000AA, 19, 4}, ColourCase{0x00AA00, 34, 2},
        ColourCase{0x00AAAA, 37, 6}, ColourCase{0xAA0000, 124, 1}, ColourCase{0xAA00AA, 127, 5},
        ColourCase{0xAA5500, 130, 3}, ColourCase{0xAAAAAA, 248, 7}, ColourCase{0x555555, 240, 8},
        ColourCase{0x5555FF, 63, 12}, ColourCase{0x55FF55, 83, 10}, ColourCase{0x55FFFF, 87, 14},
        ColourCase{0xFF5555, 203, 9}, ColourCase{0xFF55FF, 207, 13}, ColourCase{0xFFFF55, 227, 11},
        ColourCase{0xFFFFFF, 231, 15},
        // Off the palette: the grey ramp beats the cube near black; pure red is nearer the dark
        // red than the light red.
        ColourCase{0x101010, 233, 0}, ColourCase{0xFF0000, 196, 1}, ColourCase{0x808080, 244, 7}));

TEST(ColourMatch, TableValues) {
  EXPECT_EQ(Xterm256Rgb(16), 0x000000u);
  EXPECT_EQ(Xterm256Rgb(231), 0xFFFFFFu);
  EXPECT_EQ(Xterm256Rgb(145), 0xAFAFAFu);
  EXPECT_EQ(Xterm256Rgb(232), 0x080808u);
  EXPECT_EQ(Xterm256Rgb(255), 0xEEEEEEu);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(Nearest16(Ansi16Rgb(i)), i);
}

struct SgrCase {
  ColourMode mode;
  uint32_t code;
  bool background;
  const char* sgr;
};

class SgrTest : public ::testing::TestWithParam<SgrCase> {};

TEST_P(SgrTest, Parameters) {
  std::string out;
  AppendSgrColour(out, GetParam().code, GetParam().background, GetParam().mode);
  EXPECT_EQ(out, GetParam().sgr);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SgrTest,
    ::testing::Values(SgrCase{ColourMode::Direct, 0x0000AA, false, "38;2;0;0;170"},
                      SgrCase{ColourMode::Direct, 0xAAAAAA, true, "48;2;170;170;170"},
                      SgrCase{ColourMode::Xterm256, 19, false, "38;5;19"},
                      SgrCase{ColourMode::Xterm256, 248, true, "48;5;248"},
                      SgrCase{ColourMode::Ansi16, 4, false, "34"},
                      SgrCase{ColourMode::Ansi16, 7, true, "47"},
                      SgrCase{ColourMode::Ansi16, 9, false, "91"},
                      SgrCase{ColourMode::Ansi16, 15, true, "107"},
                      SgrCase{ColourMode::Ansi16, 8, false, "90"}));

// ---------------------------------------------------------------- cells of the screen

struct PictureFixture : ::testing::Test {
  Screen screen;
  std::array<uint32_t, 16> rgb, codes;
  TermCell At(int row, int col, ColourMode mode = ColourMode::Xterm256) {
    for (int a = 0; a < 16; ++a) {
      rgb[a] = screen.AttributeRgb(a);
      codes[a] = ColourCode(rgb[a], mode);
    }
    return CellPicture(screen, row, col, rgb, codes);
  }
};

TEST_F(PictureFixture, RenditionsGoWithTheCharacterTheyWereDrawnInto) {
  struct Case {
    char32_t ch;
    uint8_t attrs, shows;  // what the cell has, what the terminal is told
  } cases[] = {
      {U'A', kUnderline, kUnderline},
      {U'A', kBlink | kItalic, kBlink | kItalic},
      {U'A', kStrike, kStrike},
      // On a blank only the lines across it show.
      {U' ', kUnderline | kBlink | kItalic, kUnderline},
      {U' ', kBlink | kItalic, 0},
  };
  for (const Case& c : cases) {
    screen.DrawCell(2, 5, c.ch, 14, 1, c.attrs);
    const TermCell t = At(2, 5);
    EXPECT_EQ(uint32_t(t.ch), uint32_t(c.ch)) << int(c.attrs);
    EXPECT_EQ(int(t.attrs), int(c.shows)) << int(c.attrs);
    EXPECT_EQ(t.bg, codes[1]);
    if (c.shows) {
      EXPECT_EQ(t.fg, codes[14]) << int(c.attrs);
    }
  }
  // Pixels drawn over the cell since: a block picture, without renditions.
  screen.DrawCell(2, 5, U'A', 14, 1, kUnderline);
  screen.FillBox(32, 14, 35, 27, 4);
  EXPECT_EQ(int(At(2, 5).attrs), 0);
}

TEST_F(PictureFixture, PrintedCharacterShowsInItsColours) {
  screen.SetPaletteEntry(0, 7);
  screen.SetForeground(1);
  screen.SetCursor(3, 10);
  screen.PrintUtf8("Aé", false);
  TermCell a = At(3, 10), e = At(3, 11);
  EXPECT_EQ(uint32_t(a.ch), uint32_t(U'A'));
  EXPECT_EQ(a.fg, 19u);
  EXPECT_EQ(a.bg, 248u);
  EXPECT_EQ(uint32_t(e.ch), uint32_t(U'é'));
  // The same cell in true colour.
  a = At(3, 10, ColourMode::Direct);
  EXPECT_EQ(a.fg, 0x0000AAu);
  EXPECT_EQ(a.bg, 0xAAAAAAu);
}

// Cells kept from frame to frame are exactly the cells worked out afresh, whatever changed in
// between: a character, pixels drawn over a cell with its character left as it was, a palette
// entry, the colour mode, the rows shown.
TEST_F(PictureFixture, KeptCellsMatchCellsWorkedOutAfresh) {
  CellCache cache;
  std::vector<TermCell> kept;
  auto fresh = [&](int rows, ColourMode mode) {
    std::vector<TermCell> all(size_t(kCols) * rows);
    for (int r = 1; r <= rows; ++r)
      for (int c = 1; c <= kCols; ++c) all[size_t(r - 1) * kCols + (c - 1)] = At(r, c, mode);
    return all;
  };
  auto same = [&](int rows, ColourMode mode, const char* what) {
    SCOPED_TRACE(what);
    cache.Update(screen, rows, mode, kept);
    std::vector<TermCell> all = fresh(rows, mode);
    for (size_t i = 0; i < all.size(); ++i) {
      ASSERT_EQ(uint32_t(kept[i].ch), uint32_t(all[i].ch)) << "cell " << i;
      ASSERT_EQ(kept[i].fg, all[i].fg) << "cell " << i;
      ASSERT_EQ(kept[i].bg, all[i].bg) << "cell " << i;
    }
  };
  screen.SetPaletteEntry(0, 7);
  screen.SetForeground(1);
  screen.SetCursor(3, 10);
  screen.PrintUtf8("Hello", false);
  same(kRows, ColourMode::Xterm256, "first frame");
  screen.DrawCell(3, 11, U'a', 1, 0);
  same(kRows, ColourMode::Xterm256, "one character");
  for (int x = 80; x < 84; ++x) screen.SetPixel(x, 3 * kCellH - 5, 4);  // over 'l', kept as 'l'
  same(kRows, ColourMode::Xterm256, "pixels only");
  screen.SetPaletteEntry(1, 4);
  same(kRows, ColourMode::Xterm256, "palette");
  same(kRows, ColourMode::Direct, "colour mode");
  screen.DrawCell(kRows, 1, U'Z', 1, 0);
  same(kRows - 1, ColourMode::Direct, "fewer rows");
  same(kRows, ColourMode::Direct, "all rows again");
  screen.DrawWideHalf(5, 20, U'\u6F22', false, 1, 0);
  screen.DrawWideHalf(5, 21, U'\u6F22', true, 1, 0);
  same(kRows, ColourMode::Direct, "a wide character");
  screen.SetPixel(20 * kCellW + 7, 5 * kCellH - 1, 4);  // only the right cell changes
  same(kRows, ColourMode::Direct, "pixels over its right half");
}

// A wide character goes to the terminal as itself, over its two cells, whether the wide font
// has it or not (the terminal's own font draws it); drawn over, its cells show what they show.
TEST_F(PictureFixture, WideCharacterGoesToTheTerminalAsItself) {
  screen.SetPaletteEntry(0, 7);
  const TermCell plain = [&] {
    screen.DrawCell(1, 10, U'A', 1, 0);
    return At(1, 10);
  }();
  for (char32_t ch : {U'\u6F22', U'\U0001F600'}) {
    screen.DrawWideHalf(1, 1, ch, false, 1, 0);
    screen.DrawWideHalf(1, 2, ch, true, 1, 0);
    const TermCell left = At(1, 1), right = At(1, 2);
    EXPECT_EQ(uint32_t(left.ch), uint32_t(ch));
    EXPECT_EQ(uint32_t(right.ch), uint32_t(kRightHalf));
    EXPECT_EQ(left.fg, plain.fg);
    EXPECT_EQ(left.bg, plain.bg);
    EXPECT_EQ(right.bg, plain.bg);
  }
  // Graphics over the right half: neither cell is a wide character any more.
  screen.DrawWideHalf(1, 1, U'\u6F22', false, 1, 0);
  screen.DrawWideHalf(1, 2, U'\u6F22', true, 1, 0);
  screen.FillBox(kCellW, 0, 2 * kCellW - 1, kCellH / 2, 4);
  EXPECT_NE(uint32_t(At(1, 1).ch), uint32_t(U'\u6F22'));
  EXPECT_NE(uint32_t(At(1, 2).ch), uint32_t(kRightHalf));
  // A right half without its left one is none.
  screen.DrawWideHalf(2, 2, U'\u6F22', true, 1, 0);
  EXPECT_NE(uint32_t(At(2, 2).ch), uint32_t(kRightHalf));
}

TEST_F(PictureFixture, PaletteChangeChangesTheCellsColours) {
  screen.SetPaletteEntry(0, 7);
  screen.SetForeground(1);
  screen.SetCursor(1, 1);
  screen.PrintUtf8("x", false);
  EXPECT_EQ(At(1, 1).bg, 248u);
  EXPECT_EQ(At(2, 1).bg, 248u);
  screen.SetPaletteEntry(0, 0);
  EXPECT_EQ(At(1, 1).bg, 16u);
  EXPECT_EQ(At(2, 1).bg, 16u);
}

TEST_F(PictureFixture, GraphicsOverACharacterShowBlocks) {
  screen.SetPaletteEntry(0, 7);
  screen.SetForeground(1);
  screen.SetCursor(2, 2);
  screen.PrintUtf8("H", false);
  ASSERT_EQ(uint32_t(At(2, 2).ch), uint32_t(U'H'));
  // The top half of the cell painted white: no longer the character, but white over the
  // grey of the lower half (the blue strokes left there are the fewer pixels).
  screen.FillBox(8, 14, 15, 20, 15);
  const TermCell t = At(2, 2, ColourMode::Direct);
  EXPECT_EQ(Look(t.ch, t.fg, t.bg), "WW..");
}

TEST_F(PictureFixture, ControlCodesShowTheirPictures) {
  screen.SetPaletteEntry(0, 7);
  screen.SetForeground(1);
  screen.DrawCell(1, 1, U'\x01', 1, 0);
  screen.DrawCell(1, 2, U'\x7f', 1, 0);
  EXPECT_EQ(uint32_t(At(1, 1).ch), 0x263Au);
  EXPECT_EQ(uint32_t(At(1, 2).ch), 0x2302u);
}

TEST_F(PictureFixture, CharacterWithoutGlyphShowsTheMissingMark) {
  // A CJK character drawn into one cell (not as the two halves of a wide one) and a snowman
  // have no glyph there: the terminal shows the mark, a question mark in reverse video, rather
  // than a character two cells wide or a block character that would pass for a real one.
  screen.SetPaletteEntry(0, 7);
  screen.DrawCell(1, 3, U'A', 1, 0);
  const TermCell plain = At(1, 3);
  for (char32_t missing : {U'\u6F22', U'\u2603'}) {
    screen.DrawCell(1, 1, missing, 1, 0);
    const TermCell t = At(1, 1);
    EXPECT_EQ(uint32_t(t.ch), uint32_t(U'?')) << uint32_t(missing);
    EXPECT_EQ(t.fg, plain.bg) << uint32_t(missing);
    EXPECT_EQ(t.bg, plain.fg) << uint32_t(missing);
  }
}

TEST_F(PictureFixture, CharactersWithAnEquivalentShowIt) {
  // What the font draws for a character it lacks is what the terminal is told.
  const struct {
    char32_t ch, shown;
  } cases[] = {
      {U'\u2A7D', U'\u2264'},                          // DEC graphics y, as libvterm gives it
      {U'\u2A7E', U'\u2265'}, {U'\u23BA', U'\u00AF'},  // scan line 1, at the top
      {U'\u23BD', U'_'},                               // scan line 9, at the bottom
      {U'\uFF21', U'A'},                               // full-width A
      {U'\u2500', U'\u2500'},                          // one the font has
  };
  for (const auto& c : cases) {
    screen.DrawCell(2, 1, c.ch, 7, 0);
    EXPECT_EQ(uint32_t(At(2, 1).ch), uint32_t(c.shown)) << std::hex << uint32_t(c.ch);
  }
}

TEST_F(PictureFixture, InvisibleTextIsASpace) {
  // Light grey text on a light grey ground shows nothing; the terminal is told a space.
  screen.SetPaletteEntry(0, 7);
  screen.DrawCell(1, 1, U'Q', 7, 0);
  const TermCell t = At(1, 1);
  EXPECT_EQ(uint32_t(t.ch), uint32_t(U' '));
  EXPECT_EQ(t.bg, 248u);
}

// ---------------------------------------------------------------- painter

std::vector<TermCell> Blank(uint32_t bg) {
  return std::vector<TermCell>(size_t(kCols) * kRows, TermCell{U' ', bg, bg});
}
TermCell& At(std::vector<TermCell>& cells, int row, int col) {
  return cells[size_t(row - 1) * kCols + (col - 1)];
}

// Escapes shown as \e, so that a failing comparison can be read.
std::string Visible(const std::string& s) {
  std::string v;
  for (char c : s) v += c == '\x1b' ? std::string("\\e") : std::string(1, c);
  return v;
}
#define EXPECT_STARTS_WITH(text, prefix) \
  EXPECT_EQ(Visible(std::string(text).substr(0, std::string(prefix).size())), Visible(prefix))

PaintCaps Caps(bool erase = false, bool lastCellSafe = true) {
  PaintCaps c;
  c.mode = ColourMode::Xterm256;
  c.eraseChars = erase;
  c.lastCellSafe = lastCellSafe;
  return c;
}

TEST(Painter, SecondPaintOfTheSamePictureSendsNothing) {
  Painter p(Caps());
  std::vector<TermCell> want = Blank(248);
  At(want, 1, 1) = {U'P', 19, 248};
  std::string first, second;
  p.Paint(want, first);
  p.Paint(want, second);
  EXPECT_STARTS_WITH(first, "\x1b[1;1H\x1b[38;5;19;48;5;248mP");
  EXPECT_EQ(second, "");
}

TEST(Painter, RenditionsAreTurnedOnAndOffOneByOne) {
  Painter p(Caps());
  std::vector<TermCell> want = Blank(248);
  std::string out;
  p.Paint(want, out);
  At(want, 1, 1) = {U'a', 19, 248, kUnderline};
  At(want, 1, 2) = {U'b', 19, 248, kUnderline | kItalic};
  At(want, 1, 3) = {U'c', 19, 248, kStrike | kBlink};
  At(want, 1, 4) = {U'd', 19, 248, 0};
  At(want, 1, 6) = {U' ', 19, 248, kUnderline};  // an underlined blank shows its colour
  out.clear();
  p.Paint(want, out);
  // (The plain blank between d and the underlined one is written again: one byte.)
  EXPECT_EQ(out, "\x1b[1;1H\x1b[4;38;5;19ma\x1b[3mb\x1b[24;5;23;9mc\x1b[25;29md \x1b[4m ");
  // A pen forgotten (the terminal reset or written by someone else): the underline, which
  // may still be on, is turned off with the colours.
  p.Forget();
  At(want, 1, 1) = {U'a', 19, 248, 0};
  out.clear();
  p.Paint(want, out);
  EXPECT_STARTS_WITH(out, "\x1b[1;1H\x1b[24;38;5;19;48;5;248ma");
}

TEST(Painter, OneChangedCellIsOneMoveAndOneCharacter) {
  Painter p(Caps());
  std::vector<TermCell> want = Blank(248);
  std::string out;
  p.Paint(want, out);
  At(want, 10, 33) = {U'D', 19, 248};
  out.clear();
  p.Paint(want, out);
  EXPECT_EQ(out, "\x1b[10;33H\x1b[38;5;19mD");
}

TEST(Painter, AdjacentCellsNeedOneMoveAndForwardJumpsAreShort) {
  Painter p(Caps());
  std::vector<TermCell> want = Blank(248);
  std::string out;
  p.Paint(want, out);
  At(want, 4, 5) = {U'a', 19, 248};
  At(want, 4, 6) = {U'b', 19, 248};
  At(want, 4, 20) = {U'c', 19, 248};
  out.clear();
  p.Paint(want, out);
  EXPECT_EQ(out, "\x1b[4;5H\x1b[38;5;19mab\x1b[13Cc");
}

TEST(Painter, ShortGapInThePensColoursIsWrittenAgain) {
  Painter p(Caps());
  std::vector<TermCell> want = Blank(248);
  std::string out;
  p.Paint(want, out);
  At(want, 2, 1) = {U'x', 19, 248};
  At(want, 2, 3) = {U'y', 19, 248};
  out.clear();
  p.Paint(want, out);
  // The space between is one byte; a jump would be three.
  EXPECT_EQ(out, "\x1b[2;1H\x1b[38;5;19mx y");
}

TEST(Painter, ColourChangesOnlyWhatDiffers) {
  Painter p(Caps());
  std::vector<TermCell> want = Blank(248);
  At(want, 1, 1) = {U'\u2584', 231, 248};
  At(want, 1, 2) = {U'\u2584', 231, 248};
  At(want, 1, 3) = {U'\u2580', 240, 248};
  At(want, 1, 4) = {U' ', 16, 16};
  std::string out;
  p.Paint(want, out);
  EXPECT_STARTS_WITH(out,
                     "\x1b[1;1H\x1b[38;5;231;48;5;248m\u2584\u2584\x1b[38;5;240m\u2580"
                     "\x1b[48;5;16m \x1b[48;5;248m ");
}

TEST(Painter, LongRunsOfSpacesAreErasedWhereTheTerminalCan) {
  std::vector<TermCell> want = Blank(248);
  Painter erasing(Caps(true)), writing(Caps(false));
  std::string a, b;
  erasing.Paint(want, a);
  writing.Paint(want, b);
  EXPECT_STARTS_WITH(a, "\x1b[1;1H\x1b[38;5;248;48;5;248m\x1b[80X\x1b[2;1H\x1b[80X");
  EXPECT_LT(a.size(), b.size() / 4);
  EXPECT_STARTS_WITH(b, "\x1b[1;1H\x1b[38;5;248;48;5;248m" + std::string(80, ' ') + "\x1b[2;1H ");
  // Both leave the same shadow: every cell known as a grey space.
  for (const TermCell& c : erasing.Shadow()) EXPECT_TRUE(SameLook(c, TermCell{U' ', 0, 248}));
}

TEST(Painter, AfterTheLastColumnTheCursorIsPlacedAgain) {
  Painter p(Caps());
  std::vector<TermCell> want = Blank(248);
  std::string out;
  p.Paint(want, out);
  At(want, 3, 80) = {U'z', 19, 248};
  At(want, 4, 1) = {U'w', 19, 248};
  out.clear();
  p.Paint(want, out);
  // Whether the cursor wrapped is the terminal's business: an explicit move follows.
  EXPECT_EQ(out, "\x1b[3;80H\x1b[38;5;19mz\x1b[4;1Hw");
}

TEST(Painter, WiderTerminalKnowsWhereTheCursorIsAfterColumn80) {
  Painter p(Caps());
  p.SetTerminalSize(100, 30);
  std::vector<TermCell> want = Blank(248);
  std::string out;
  p.Paint(want, out);
  At(want, 3, 80) = {U'z', 19, 248};
  out.clear();
  p.Paint(want, out);
  std::string mark;
  p.MoveTo(3, 81, mark);
  EXPECT_EQ(mark, "");
}

TEST(Painter, BottomRightCellIsLeftAloneWhenWritingThereScrolls) {
  Painter p(Caps(false, false));
  std::vector<TermCell> want = Blank(248);
  At(want, 25, 80) = {U'!', 19, 248};
  At(want, 25, 79) = {U'?', 19, 248};
  std::string out;
  p.Paint(want, out);
  EXPECT_NE(out.find('?'), std::string::npos);
  EXPECT_EQ(out.find('!'), std::string::npos);
}

TEST(Painter, ForgetSendsEveryCellAgain) {
  Painter p(Caps());
  std::vector<TermCell> want = Blank(248);
  std::string first, again;
  p.Paint(want, first);
  p.Forget();
  p.Paint(want, again);
  EXPECT_EQ(first, again);
}

// A wide character is written once for its two cells; since a terminal blanks both cells when
// either is written over, the painter writes the other one again then.
TEST(Painter, AWideCharacterIsWrittenOnceForItsTwoCells) {
  Painter p(Caps());
  std::vector<TermCell> want = Blank(248);
  std::string out;
  p.Paint(want, out);
  const struct {
    const char* what;
    std::vector<std::pair<int, TermCell>> cells;  // columns of row 2 changed
    std::string sent;
  } steps[] = {
      {"a wide character and a letter",
       {{5, {U'\u6F22', 19, 248}}, {6, {kRightHalf, 19, 248}}, {7, {U'x', 19, 248}}},
       "\x1b[2;5H\x1b[38;5;19m\u6F22x"},
      {"its right half in other colours",
       {{6, {kRightHalf, 19, 20}}, {5, {U'\u6F22', 19, 20}}},
       "\x1b[2;5H\x1b[48;5;20m\u6F22"},
      {"a letter over its right half",
       {{5, {U' ', 248, 248}}, {6, {U'y', 19, 248}}},
       "\x1b[2;5H\x1b[48;5;248m y"},
      {"a wide character again, then a letter over its left half",
       {{6, {U'\u304B', 19, 248}}, {7, {kRightHalf, 19, 248}}},
       "\x1b[2;6H\u304B"},
      {"", {{6, {U'z', 19, 248}}, {7, {U' ', 248, 248}}}, "\x1b[2;6Hz "},
  };
  for (const auto& s : steps) {
    for (const auto& [col, cell] : s.cells) At(want, 2, col) = cell;
    out.clear();
    p.Paint(want, out);
    EXPECT_EQ(Visible(out), Visible(s.sent)) << s.what;
  }
  // A right half that alone differs from what the terminal shows is written with its left one.
  At(want, 3, 1) = {U'\u6F22', 19, 248};
  At(want, 3, 2) = {kRightHalf, 19, 248};
  out.clear();
  p.Paint(want, out);
  EXPECT_EQ(Visible(out), Visible("\x1b[3;1H\u6F22"));
  At(want, 3, 2) = {kRightHalf, 19, 21};
  out.clear();
  p.Paint(want, out);
  EXPECT_EQ(Visible(out), Visible("\x1b[3;1H\u6F22"));
}

TEST(Painter, SpacesIgnoreTheForegroundTheyCannotShow) {
  Painter p(Caps());
  std::vector<TermCell> want = Blank(248);
  std::string out;
  p.Paint(want, out);
  At(want, 5, 5) = {U' ', 19, 248};  // a different foreground, still a grey space
  out.clear();
  p.Paint(want, out);
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace cd::term
