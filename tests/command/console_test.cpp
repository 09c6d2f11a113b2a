// The command's terminal: bytes in, cells and attributes on the screen out.
#include "command/console.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>
#include <set>

#include "command/console_filter.h"
#include "machine/font.h"
#include "machine/keyboard.h"
#include "machine/render.h"
#include "support/text.h"

namespace cd {
namespace {

std::string Row(const Screen& s, int row) { return s.TextDump().substr((row - 1) * 81, 80); }
// Bytes for a failure message, with ESC spelt out.
std::string Show(std::string_view bytes) {
  std::string out;
  for (char c : bytes) out += c == '\x1b' ? std::string("ESC") : std::string(1, c);
  return out;
}
std::string Trimmed(const Screen& s, int row) { return test::Trimmed(Row(s, row)); }

// A console over a cleared screen with the cursor at the top left.
struct Term {
  explicit Term(int defaultFg = 7) : console(screen, defaultFg) {
    console.SetOutput([this](std::string_view b) { sent += b; });
    console.Adopt();
  }
  Screen screen;
  Console console;
  std::string sent;
};

TEST(Console, PlainTextStartsAtTheScreensCursor) {
  Screen s;
  s.SetCursor(3, 5);
  Console c(s, 7);
  c.Adopt();
  c.Push("hello");
  EXPECT_EQ(Row(s, 3).substr(0, 10), "    hello ");
  EXPECT_EQ(Trimmed(s, 1), "");
  EXPECT_EQ(c.CursorRow(), 3);
  EXPECT_EQ(c.CursorCol(), 10);
}

TEST(Console, CarriageReturnAndLineFeedAreSeparateMoves) {
  Term t;
  t.console.Push("ab\r\ncd\nef\rX");
  EXPECT_EQ(Trimmed(t.screen, 1), "ab");
  EXPECT_EQ(Trimmed(t.screen, 2), "cd");
  EXPECT_EQ(Trimmed(t.screen, 3), "X ef");
  EXPECT_EQ(t.console.CursorRow(), 3);
  EXPECT_EQ(t.console.CursorCol(), 2);
}

TEST(Console, CursorMovesAndErasing) {
  Term t;
  t.console.Push("\x1b[5;10Hx\x1b[2Ay\x1b[3Dz\x1b[Hw\x1b[25;80Hq");
  EXPECT_EQ(Row(t.screen, 5).substr(9, 1), "x");
  EXPECT_EQ(Row(t.screen, 3).substr(8, 3), "z y");
  EXPECT_EQ(Row(t.screen, 1).substr(0, 1), "w");
  EXPECT_EQ(Row(t.screen, 25).substr(79, 1), "q");
  t.console.Push("\x1b[3;1H\x1b[K\x1b[1;1H\x1b[1P");
  EXPECT_EQ(Trimmed(t.screen, 3), "");
  EXPECT_EQ(Trimmed(t.screen, 1), "");
  EXPECT_EQ(t.screen.CellAt(1, 1).ch, 0u);  // erased cells are blanks, not spaces
  t.console.Push("\x1b[2J");
  for (int r = 1; r <= kRows; ++r) EXPECT_EQ(Trimmed(t.screen, r), "") << r;
}

TEST(Console, ColoursBecomeThePcAttributes) {
  struct Case {
    const char* bytes;
    int fg, bg;
  } cases[] = {
      {"", 7, 0},
      {"\x1b[30m", 0, 0},
      {"\x1b[31m", 4, 0},
      {"\x1b[32m", 2, 0},
      {"\x1b[33m", 6, 0},
      {"\x1b[34m", 1, 0},
      {"\x1b[35m", 5, 0},
      {"\x1b[36m", 3, 0},
      {"\x1b[37m", 7, 0},
      {"\x1b[1;31m", 12, 0},
      {"\x1b[31;1m", 12, 0},
      {"\x1b[1;34m", 9, 0},
      {"\x1b[91m", 12, 0},
      {"\x1b[93m", 14, 0},
      {"\x1b[97m", 15, 0},
      {"\x1b[1m", 15, 0},  // bold in the default colour is its bright form
      {"\x1b[1;31m\x1b[22m", 12, 0},
      {"\x1b[31m\x1b[0m", 7, 0},
      {"\x1b[31m\x1b[39m", 7, 0},
      {"\x1b[40m", 7, 0},
      {"\x1b[41m", 7, 4},
      {"\x1b[43m", 7, 6},
      {"\x1b[44m", 7, 1},
      {"\x1b[46m", 7, 3},
      {"\x1b[103m", 7, 14},
      {"\x1b[44m\x1b[49m", 7, 0},
      {"\x1b[38;5;4m", 1, 0},
      {"\x1b[38;5;12m", 9, 0},
      {"\x1b[38;5;226m", 14, 0},  // 255,255,0
      {"\x1b[38;5;21m", 1, 0},    // 0,0,255
      {"\x1b[38;5;240m", 8, 0},   // grey 88
      {"\x1b[38;5;231m", 15, 0},
      {"\x1b[48;5;88m", 7, 4},  // 135,0,0
      {"\x1b[38;2;255;255;85m", 14, 0},
      {"\x1b[38;2;160;80;10m", 6, 0},
      {"\x1b[48;2;0;0;170m", 7, 1},
      {"\x1b[7m", 0, 7},
      {"\x1b[7;31;42m", 2, 4},
      {"\x1b[7;1;31m", 0, 12},
  };
  for (const Case& c : cases) {
    Term t;
    t.console.Push(std::string(c.bytes) + "X");
    const Cell& cell = t.screen.CellAt(1, 1);
    EXPECT_EQ(cell.ch, U'X') << Show(c.bytes);
    EXPECT_EQ(int(cell.fg), c.fg) << Show(c.bytes);
    EXPECT_EQ(int(cell.bg), c.bg) << Show(c.bytes);
  }
}

TEST(Console, RenditionsAreKeptInTheCellAndDrawnIntoItsGlyph) {
  struct Case {
    const char* bytes;
    uint8_t attrs;
  } cases[] = {
      {"", 0},
      {"\x1b[4m", kUnderline},
      {"\x1b[21m", kUnderline},  // double underline: the one line the adapter had
      {"\x1b[5m", kBlink},
      {"\x1b[3m", kItalic},
      {"\x1b[9m", kStrike},
      {"\x1b[4;5;3;9m", kUnderline | kBlink | kItalic | kStrike},
      {"\x1b[4;9m\x1b[24m", kStrike},
      {"\x1b[3;5m\x1b[23;25m", 0},
      {"\x1b[4;5;3;9m\x1b[0m", 0},
      {"\x1b[1;31;44;4m", kUnderline},
  };
  for (const Case& c : cases) {
    Term t;
    t.console.Push(std::string(c.bytes) + "n");
    const Cell& cell = t.screen.CellAt(1, 1);
    EXPECT_EQ(cell.ch, U'n') << Show(c.bytes);
    EXPECT_EQ(int(cell.attrs), int(c.attrs)) << Show(c.bytes);
    // The pixels are the glyph as the renditions shape it, in the cell's two attributes.
    unsigned char glyph[kCellH];
    CellGlyph(U'n', c.attrs, glyph);
    for (int y = 0; y < kCellH; ++y)
      for (int x = 0; x < kCellW; ++x)
        ASSERT_EQ(int(t.screen.Pixel(x, y)), (glyph[y] & (0x80 >> x)) ? cell.fg : cell.bg)
            << Show(c.bytes) << " at " << x << "," << y;
  }
}

TEST(Console, DimIsTheNonBrightColour) {
  struct Case {
    const char* bytes;
    int fg, bg;
  } cases[] = {
      {"\x1b[2m", 8, 0},                // the default light grey: the dark grey
      {"\x1b[1;2m", 7, 0},              // bold and dim: not bright
      {"\x1b[2;91m", 4, 0},             // bright red: red
      {"\x1b[2;31m", 4, 0},             // red has nothing darker
      {"\x1b[2;90m", 8, 0},             // the dark grey stays, not black on black
      {"\x1b[2;38;5;15;44m", 7, 1},     // white on blue: light grey on blue
      {"\x1b[38;5;2;2m", 2, 0},         // the 2 of a colour index is no rendition
      {"\x1b[38;2;255;2;255m", 13, 0},  // nor one of a direct colour
      {"\x1b[2;7m", 0, 8},              // the foreground is dimmed before reversing
      {"\x1b[2m\x1b[22m", 7, 0},        // normal intensity ends it
      {"\x1b[1;2m\x1b[22m", 7, 0},      // and bold with it
      {"\x1b[2m\x1b[0m", 7, 0},
      {"\x1b[2m\x1b[m", 7, 0},
      {"\x1b[2;22;2m", 8, 0},
  };
  for (const Case& c : cases) {
    Term t;
    t.console.Push(std::string(c.bytes) + "d");
    EXPECT_EQ(int(t.screen.CellAt(1, 1).fg), c.fg) << Show(c.bytes);
    EXPECT_EQ(int(t.screen.CellAt(1, 1).bg), c.bg) << Show(c.bytes);
  }
}

TEST(Console, TheFiltersRenditionsAreItsOwnSafeForm) {
  // Dim and normal intensity as the library is given them: the font that stands for dim, in a
  // sequence of its own and only when it changes; each output filtered again is itself, and
  // never has more parameters than the command gave.
  std::string sixteen = "\x1b[";
  for (int k = 0; k < 15; ++k) sixteen += "1;";
  sixteen += "22m";
  std::string fifteen = "\x1b[22";
  for (int k = 0; k < 14; ++k) fifteen += ";1";
  fifteen += "m";
  const struct {
    std::string in, out;
  } cases[] = {
      {"\x1b[2m", "\x1b[12m"},
      {"\x1b[2m\x1b[2m", "\x1b[12m"},
      {"\x1b[22m", "\x1b[22m"},
      {"\x1b[2m\x1b[22m", "\x1b[12m\x1b[22m\x1b[10m"},
      {"\x1b[12m\x1b[10;22m", "\x1b[12m\x1b[22m\x1b[10m"},
      {"\x1b[1;2;22m", "\x1b[1;22m"},
      {"\x1b[2;0m", "\x1b[0m"},
      {"\x1b[0;2m", "\x1b[0m\x1b[12m"},
      {"\x1b[2;8m\x1b[22m", "\x1b[18m\x1b[22m\x1b[19m"},
      {"\x1b[38;5;2;48;2;2;22;2;2m", "\x1b[38;5;2;48;2;2;22;2m\x1b[12m"},
      {"\x1b[38:2::2:22:2;2m", "\x1b[38:2::2:22:2m\x1b[12m"},
      {"\x1b[m", "\x1b[m"},
      {"\x1b[2m\x1b[m", "\x1b[12m\x1b[m"},
      {"\x1b[2m\x1b"
       "7\x1b[22m\x1b"
       "8x",
       "\x1b[12m\x1b"
       "7\x1b[22m\x1b[10m\x1b"
       "8x"},
      {sixteen, sixteen},
      {fifteen, fifteen},
  };
  for (const auto& c : cases) {
    ConsoleFilter once, twice;
    std::string a, b;
    once.Filter(c.in, a);
    EXPECT_EQ(Show(a), Show(c.out)) << Show(c.in);
    twice.Filter(a, b);
    EXPECT_EQ(Show(b), Show(a)) << Show(c.in);
  }
}

TEST(Console, RenditionsAlreadyOnTheScreenScrollWithTheOutput) {
  Screen s;
  s.DrawCell(2, 1, U'u', 7, 0, kUnderline);
  s.DrawCell(2, 2, U' ', 7, 0, kStrike | kBlink);
  s.DrawCell(2, 3, U'i', 14, 1, kItalic);
  Console c(s, 7);
  c.Adopt();
  c.Push("\x1b[25;1H\n");
  const uint8_t want[] = {kUnderline, kStrike | kBlink, kItalic};
  for (int col = 1; col <= 3; ++col) {
    EXPECT_EQ(int(s.CellAt(1, col).attrs), int(want[col - 1])) << col;
    EXPECT_EQ(int(s.CellAt(2, col).attrs), 0) << col;
  }
  EXPECT_EQ(int(s.CellAt(1, 3).fg), 14);
}

TEST(Console, EachRenditionIsSeenInThePixels) {
  // Against the plain glyph: the underline lights scan line 12 all across, the strike scan
  // line 6, and the slant moves the top rows right and the bottom ones left; blinking leaves
  // the pixels as they are (the display hides them by turns).
  unsigned char plain[kCellH], shaped[kCellH];
  CellGlyph(U'H', 0, plain);
  ASSERT_NE(plain[kUnderlineRow], 0xFF);
  ASSERT_NE(plain[kStrikeRow], 0xFF);
  struct Case {
    uint8_t attrs;
    std::vector<int> rowsChanged;
  } cases[] = {
      {kUnderline, {kUnderlineRow}},
      {kStrike, {kStrikeRow}},
      {kBlink, {}},
  };
  for (const Case& c : cases) {
    CellGlyph(U'H', c.attrs, shaped);
    std::vector<int> changed;
    for (int y = 0; y < kCellH; ++y)
      if (shaped[y] != plain[y]) changed.push_back(y);
    EXPECT_EQ(changed, c.rowsChanged) << int(c.attrs);
    for (int y : c.rowsChanged) EXPECT_EQ(shaped[y], 0xFF) << int(c.attrs);
  }
  CellGlyph(U'H', kItalic, shaped);
  for (int y = 0; y < kCellH; ++y) {
    const int want = y < 5 ? plain[y] >> 1 : y >= 10 ? uint8_t(plain[y] << 1) : plain[y];
    EXPECT_EQ(int(shaped[y]), want) << "row " << y;
  }
  EXPECT_NE(std::vector<unsigned char>(shaped, shaped + kCellH),
            std::vector<unsigned char>(plain, plain + kCellH));
}

TEST(Console, BlinkingIsShownAndHiddenByTurnsOnlyWhereACellBlinks) {
  Term t(7);
  t.console.Push("a\x1b[5;31mb\x1b[0m c");
  EXPECT_TRUE(t.screen.HasBlinking());
  Frame f;
  f.screen = &t.screen;
  std::vector<uint32_t> shown, hidden;
  RenderFrame(f, shown);
  f.blinkHidden = true;
  RenderFrame(f, hidden);
  const uint32_t ground = t.screen.AttributeRgb(0);
  // Only the blinking cell (column 2) differs, and in its hidden half it is all ground.
  for (int col = 1; col <= 4; ++col) {
    bool differs = false, allGround = true;
    for (int y = 0; y < kCellH; ++y)
      for (int x = (col - 1) * kCellW; x < col * kCellW; ++x) {
        const size_t i = size_t(y) * kWidth + size_t(x);
        differs |= shown[i] != hidden[i];
        allGround &= hidden[i] == ground;
      }
    EXPECT_EQ(differs, col == 2) << "column " << col;
    if (col == 2) {
      EXPECT_TRUE(allGround);
    }
  }
  // Blinking blanks and a screen without blinking cells need no timer.
  t.console.Push("\x1b[2J\x1b[H\x1b[5m   \x1b[0mx");
  EXPECT_FALSE(t.screen.HasBlinking());
}

TEST(Console, DefaultForegroundIsTheScreensAndPixelsTakeTheAttributes) {
  Term t(1);
  t.console.Push("A\x1b[1mB\x1b[0;1;31;44mC");
  EXPECT_EQ(int(t.screen.CellAt(1, 1).fg), 1);
  EXPECT_EQ(int(t.screen.CellAt(1, 2).fg), 9);
  // The glyph's pixels are drawn in the foreground, the rest in the background.
  bool sawFg = false, sawBg = false, sawOther = false;
  for (int y = 0; y < kCellH; ++y)
    for (int x = 2 * kCellW; x < 3 * kCellW; ++x) {
      const int p = t.screen.Pixel(x, y);
      sawFg |= p == 12;
      sawBg |= p == 1;
      sawOther |= p != 12 && p != 1;
    }
  EXPECT_TRUE(sawFg && sawBg && !sawOther);
}

TEST(Console, ErasingWithABackgroundColourPaintsItAndLeavesBlanks) {
  Term t;
  t.console.Push("text\x1b[44m\x1b[2J");
  EXPECT_EQ(Trimmed(t.screen, 1), "");
  EXPECT_EQ(t.screen.CellAt(1, 1).ch, 0u);
  EXPECT_EQ(t.screen.Pixel(0, 0), 1);
  EXPECT_EQ(t.screen.Pixel(kWidth - 1, kHeight - 1), 1);
}

TEST(Console, ScrollingMovesAllTwentyFiveRows) {
  Term t;
  for (int i = 1; i <= 30; ++i) t.console.Push("line " + std::to_string(i) + "\r\n");
  EXPECT_EQ(Trimmed(t.screen, 1), "line 7");
  EXPECT_EQ(Trimmed(t.screen, 24), "line 30");
  EXPECT_EQ(Trimmed(t.screen, 25), "");
  EXPECT_EQ(t.console.CursorRow(), 25);
  EXPECT_EQ(t.console.CursorCol(), 1);
}

TEST(Console, ScrollsUpAndDownBetweenTwoDrawings) {
  Term t;
  t.console.Push("\n[TT[\x1b[25;1H");
  EXPECT_EQ(Trimmed(t.screen, 2), "[TT[");
  // Up two lines, then down one: the text has gone off the top and a blank line came in.
  t.console.Push("\n\n\x1b[T");
  for (int r = 1; r <= kRows; ++r) EXPECT_EQ(Trimmed(t.screen, r), "") << "row " << r;
}

TEST(Console, RowsGainedByAResizeShowTheTerminal) {
  Screen s;
  Console c(s, 7, 20);
  c.Adopt();
  c.Push("\x1b[20;1Hlast row");
  // Something else writes below the terminal while it has 20 rows.
  s.SetCursor(22, 1);
  s.PrintUtf8("not the terminal's", false);
  c.Resize(25);
  EXPECT_EQ(Trimmed(s, 22), "");
  c.Push("\x1b[22;1Hmine");
  EXPECT_EQ(Trimmed(s, 22), "mine");
  EXPECT_EQ(Trimmed(s, 20), "last row");
  c.Resize(20);
  c.Push("\x1b[30;1Hbottom");
  EXPECT_EQ(c.CursorRow(), 20);
  EXPECT_EQ(Trimmed(s, 20), "bottom");
}

TEST(Console, TextAlreadyOnTheScreenScrollsWithTheOutput) {
  Screen s;
  s.SetForeground(14);
  s.SetCursor(24, 1);
  s.PrintUtf8("shell text", false);
  s.FillBox(0, 0, 7, 13, 9);  // graphics in cell (1, 1), which holds no text
  s.SetCursor(25, 1);
  Console c(s, 7);
  c.Adopt();
  // Adopting draws nothing.
  EXPECT_EQ(s.Pixel(0, 0), 9);
  EXPECT_EQ(Trimmed(s, 24), "shell text");
  c.Push("tail\r\n");
  EXPECT_EQ(Trimmed(s, 23), "shell text");
  EXPECT_EQ(int(s.CellAt(23, 1).fg), 14);
  EXPECT_EQ(Trimmed(s, 24), "tail");
  EXPECT_EQ(Trimmed(s, 24 - 1 + 1), "tail");
}

TEST(Console, AFilledRowLeavesTheCursorAtColumnEighty) {
  Term t;
  t.console.Push(std::string(80, 'a'));
  EXPECT_EQ(t.console.CursorRow(), 1);
  EXPECT_EQ(t.console.CursorCol(), 80);
  t.console.Push("b");
  EXPECT_EQ(Trimmed(t.screen, 2), "b");
}

TEST(Console, RepliesToStatusQueriesGoBackToTheCommand) {
  Term t;
  t.console.Push("\x1b[4;7H\x1b[6n");
  EXPECT_EQ(t.sent, "\x1b[4;7R");
  t.sent.clear();
  t.console.Push("\x1b[5n");
  EXPECT_EQ(t.sent, "\x1b[0n");
}

TEST(Console, KeysBecomeTerminalInput) {
  struct Case {
    const char* setup;
    std::string key;
    std::string sent;
  } cases[] = {
      {"", "\r", "\r"},
      {"\x1b[20h", "\r", "\r\n"},  // newline mode (LNM)
      {"\x1b[20h\x1b[20l", "\r", "\r"},
      {"", "\t", "\t"},
      {"", "\b", "\x7f"},
      {"", "\x03", "\x03"},
      {"", "\x1b", "\x1b"},
      {"", "a", "a"},
      {"", "\xc3\xa9", "\xc3\xa9"},
      {"", keys::Scan(keys::kUp), "\x1b[A"},
      {"\x1b[?1h", keys::Scan(keys::kUp), "\x1bOA"},  // application cursor keys
      {"", keys::Scan(keys::kLeft), "\x1b[D"},
      {"", keys::Scan(keys::kHome), "\x1b[H"},
      {"", keys::Scan(keys::kDel), "\x1b[3~"},
      {"", keys::Scan(keys::kPgDn), "\x1b[6~"},
      {"", keys::Scan(keys::kF1), "\x1bOP"},
      {"", keys::Scan(keys::kF1 + 9), "\x1b[21~"},
      {"", keys::Scan(0x0F), "\x1b[Z"},                  // Shift+Tab
      {"", keys::Scan(0x01), ""},                        // no terminal meaning
      {"", std::string(1, '\0'), std::string(1, '\0')},  // Ctrl+Space, as terminals send it
      {"", "\x1c", "\x1c"},                              // Ctrl+\\ (the run screen's)
  };
  for (const Case& c : cases) {
    Term t;
    t.console.Push(c.setup);
    t.sent.clear();
    t.console.Key(c.key);
    EXPECT_EQ(t.sent, c.sent) << "key of " << c.key.size() << " bytes, last "
                              << int((unsigned char)c.key.back());
  }
}

TEST(Console, APasteIsBracketedOnlyWhereAskedAndCutWholeWithinItsLimit) {
  struct Case {
    const char* setup;
    std::string text;
    size_t limit;
    std::string sent;
  } cases[] = {
      {"", "ab\ncd", 100, "ab\rcd"},
      {"\x1b[?2004h", "ab\ncd", 100, "\x1b[200~ab\rcd\x1b[201~"},
      {"\x1b[?2004h\x1b[?2004l", "ab", 100, "ab"},
      // Cut at the limit, never inside a character, and the closing marker always follows.
      {"\x1b[?2004h", "abcdef", 3, "\x1b[200~abc\x1b[201~"},
      {"\x1b[?2004h",
       "a\xc3\xa9"
       "b",
       2, "\x1b[200~a\x1b[201~"},
      // A closing marker inside is no end, nor one that taking another out would form.
      {"\x1b[?2004h", "\x1b[201~x\x1b[201\x1b[201~~y", 100, "\x1b[200~xy\x1b[201~"},
  };
  for (const Case& c : cases) {
    Term t;
    t.console.Push(c.setup);
    t.sent.clear();
    t.console.Paste(c.text, c.limit);
    EXPECT_EQ(t.sent, c.sent) << c.setup << " " << c.text;
  }
}

TEST(Console, TheShownCursorFollowsTheCommand) {
  const struct {
    const char* bytes;
    bool visible;
    int row, col;
  } cases[] = {
      {"", true, 1, 1},
      {"\x1b[5;7H", true, 5, 7},
      {"\x1b[5;7H\x1b[?25l", false, 5, 7},            // DECTCEM off
      {"\x1b[?25l\x1b[?25h\x1b[2;3Hab", true, 2, 5},  // and on again
      {"\x1b[1;75Habcdef", true, 1, 80},              // a filled row: the cursor stays on it
      {"\x1b[?25l\x1b"
       "c",
       true, 1, 1},                      // a reset shows it
      {"\x1b[?25l\x1b[!p", true, 1, 1},  // and so does a soft one (DECSTR)
      // Restoring the cursor leaves it hidden or shown: only DECTCEM changes that.
      {"\x1b[2;2H\x1b"
       "7\x1b[?25l\x1b"
       "8",
       false, 2, 2},
      {"\x1b[?25l\x1b"
       "7\x1b[?25h\x1b"
       "8",
       true, 1, 1},
      {"\x1b[2;2H\x1b[s\x1b[?25l\x1b[5;5H\x1b[u", false, 2, 2},
      {"\x1b[?1049h\x1b[?25l\x1b[?1049l", false, 1, 1},
      {"\x1b[?1048h\x1b[?25l\x1b[?1048l", false, 1, 1},
      {"\x1b[?25l\x1b[?1049h\x1b[?25h\x1b[?1049l", true, 1, 1},
      {"\x1b[?1049;25l", false, 1, 1},  // each mode of a sequence counts
  };
  for (const auto& c : cases) {
    Term t;
    t.console.Push(c.bytes);
    const Console::Cursor cur = t.console.ShownCursor();
    EXPECT_EQ(cur.visible, c.visible) << Show(c.bytes);
    EXPECT_EQ(cur.row, c.row) << Show(c.bytes);
    EXPECT_EQ(cur.col, c.col) << Show(c.bytes);
  }
  // Fed and not yet drawn: the mark stays where the screen shows the cursor.
  Term t;
  t.console.Push("\x1b[3;3H");
  t.console.Feed("\x1b[9;9H");
  EXPECT_EQ(t.console.ShownCursor().row, 3);
  t.console.Flush();
  EXPECT_EQ(t.console.ShownCursor().row, 9);
}

// The DEC rules the library does not keep, mended around it: each case's text shows on row 1.
TEST(Console, CharacterSetsSingleShiftsAndSavedCursor) {
  const struct {
    const char* bytes;
    const char* row1;
  } cases[] = {
      {"\x1b*0\x1bNqq", "\u2500q"},     // SS2: one character from G2
      {"\x1b+0\x1bOxx", "\u2502x"},     // SS3: from G3
      {"\x1b*0\xc2\x8eqq", "\u2500q"},  // SS2 as a C1 control in UTF-8
      {"\x1b(0\x1b"
       "7\x1b(B\x1b"
       "8q",
       "\u2500"},  // DECRC brings back G0's designation
      {"\x1b)0\x0e\x1b"
       "7\x0f\x1b"
       "8q",
       "\u2500"},                               // and the set shifted in (SO)
      {"\x1b(0\x1b[s\x1b(B\x1b[uq", "\u2500"},  // SCOSC/SCORC the same
      {"\x1b(0\x1b"
       "8q",
       "q"},  // nothing saved: the default sets
      {"\x1b(0\x1b"
       "7\x1b"
       "c\x1b"
       "8q",
       "q"},                                              // a reset forgets what was saved
      {"\x1b(0\x1b[?1049h\x1b(B\x1b[?1049lq", "\u2500"},  // the alternate screen's save
      {"\x1b(0a_b\x1b(B_", "\u2592\u00A0\u2409_"},        // 0x5F is a blank in the graphics
      {"\x1b*0\x1bN__", "\u00A0_"},
      {"\x1b)0\x0eq\x1b[!pq", "\u2500q"},  // a soft reset: GL back to G0, G1 ASCII again
      {"\x1b(0q\x1b[!p\x0eq", "\u2500q"},
  };
  for (const auto& c : cases) {
    Term t;
    t.console.Push(c.bytes);
    EXPECT_EQ(Trimmed(t.screen, 1), c.row1) << Show(c.bytes);
  }
}

// The saved cursor carries origin mode (DECSC and DECRC, SCOSC and SCORC, and the saves of
// 1048 and 1049): after it is restored, a move counts from where the mode says. Each case
// writes X at row 2, column 1, in a region of rows 5 to 20.
TEST(Console, TheSavedCursorKeepsOriginMode) {
  const struct {
    const char* bytes;
    int row;
  } cases[] = {
      {"\x1b[?6h\x1b"
       "7\x1b[?6l\x1b"
       "8",
       6},
      {"\x1b[?6h\x1b[s\x1b[?6l\x1b[u", 6},
      {"\x1b"
       "7\x1b[?6h\x1b"
       "8",
       2},  // saved without it
      {"\x1b[s\x1b[?6h\x1b[u", 2},
      {"\x1b[?6h\x1b[?1049h\x1b[?6l\x1b[?1049l", 6},
      {"\x1b[?6h\x1b[?1048h\x1b[?6l\x1b[?1048l", 6},
      {"\x1b[?6h\x1b"
       "8",
       2},  // nothing saved: origin mode off, as after a reset
      {"\x1b[?6h\x1b"
       "7\x1b"
       "c\x1b[5;20r\x1b"
       "8",
       2},  // a reset forgets what was saved
  };
  for (const auto& c : cases) {
    Term t;
    t.console.Push("\x1b[5;20r" + std::string(c.bytes) + "\x1b[2;1HX");
    EXPECT_EQ(Trimmed(t.screen, c.row), "X") << Show(c.bytes);
    EXPECT_EQ(t.console.CursorRow(), c.row) << Show(c.bytes);
  }
  // SCOSC and SCORC save and restore the place, as DECSC and DECRC do; with left and right
  // margins on, CSI s sets them instead (and homes the cursor), and nothing is saved.
  const struct {
    const char* bytes;
    int row, col;
  } places[] = {
      {"\x1b[3;4H\x1b[s\x1b[9;9H\x1b[u", 3, 4},
      {"\x1b[?69h\x1b[3;4H\x1b[s\x1b[9;9H\x1b[u", 1, 1},
  };
  for (const auto& p : places) {
    Term t;
    t.console.Push(p.bytes);
    EXPECT_EQ(t.console.CursorRow(), p.row) << Show(p.bytes);
    EXPECT_EQ(t.console.CursorCol(), p.col) << Show(p.bytes);
  }
}

TEST(Console, ColumnModeClearsAndHomesOnlyWhenAllowed) {
  const struct {
    const char* bytes;
    bool cleared;
  } cases[] = {
      {"\x1b[?3h", false},  // xterm ignores DECCOLM until ?40 allows it
      {"\x1b[?40h\x1b[?3h", true},
      {"\x1b[?40h\x1b[?3l", true},
      {"\x1b[?40;3h", true},
      {"\x1b[?3;40h", false},  // in order: not yet allowed
      {"\x1b[?40h\x1b[?40l\x1b[?3h", false},
  };
  for (const auto& c : cases) {
    Term t;
    t.console.Push("\x1b[3;4r\x1b[5;1Hold text\x1b[7;9H");
    t.console.Push(c.bytes);
    EXPECT_EQ(Trimmed(t.screen, 5), c.cleared ? "" : "old text") << Show(c.bytes);
    EXPECT_EQ(t.console.CursorRow(), c.cleared ? 1 : 7) << Show(c.bytes);
    EXPECT_EQ(t.console.CursorCol(), c.cleared ? 1 : 9) << Show(c.bytes);
    if (c.cleared) {
      // The margins are reset with it: a line feed on row 4 no longer scrolls.
      t.console.Push("\x1b[4;1Hx\n\x1b[1;1H");
      EXPECT_EQ(Trimmed(t.screen, 4), "x") << Show(c.bytes);
    }
    t.console.Push("\x1b[1;1H" + std::string(81, 'w'));
    EXPECT_EQ(Trimmed(t.screen, 2), "w") << "still 80 columns after " << Show(c.bytes);
  }
}

TEST(Console, IdentificationAndPositionReports) {
  const struct {
    const char* bytes;
    const char* sent;
  } cases[] = {
      {"\x1bZ", "\x1b[?1;2c"},  // DECID, answered as DA1
      {"\x1b[c", "\x1b[?1;2c"},
      {"\x1b[5;20r\x1b[?6h\x1b[2;3H\x1b[6n", "\x1b[2;3R"},    // origin mode: from the region
      {"\x1b[5;20r\x1b[2;3H\x1b[6n", "\x1b[2;3R"},            // without it, from the screen
      {"\x1b[5;20r\x1b[?6h\x1b[2;3H\x1b[?6n", "\x1b[?2;3R"},  // DEC's form
      // Each report as of the place it was asked, though all came in one write.
      {"\x1b[5;20r\x1b[?6h\x1b[3;1H\x1b[6n\x1b[?6l\x1b[3;1H\x1b[6n", "\x1b[3;1R\x1b[3;1R"},
      {"\x1b[5;20r\x1b[?6h\x1b[3;1H\x1b[6n\x1b[?6l\x1b[6n", "\x1b[3;1R\x1b[1;1R"},
      {"\x1b[5;20r\x1b[?6h\x1b[r\x1b[2;1H\x1b[6n", "\x1b[2;1R"},  // region reset
      {"\x1b[20;5r\x1b[?6h\x1b[2;1H\x1b[6n", "\x1b[2;1R"},        // a region that is none
      {"\x1b[5;20r\x1b[?6h\x1b"
       "c\x1b[2;1H\x1b[6n",
       "\x1b[2;1R"},
      {"\x1b[5;20r\x1b[?6h\x1b"
       "7\x1b[?6l\x1b"
       "8\x1b[2;3H\x1b[6n",
       "\x1b[2;3R"},  // origin mode restored with the cursor
      // The name and version: the version DA2 gives.
      {"\x1b[>c", "\x1b[>0;100;0c"},
      {"\x1b[>q", "\x1bP>|cipherdesk(100)\x1b\\"},
      {"\x1b[>0q", "\x1bP>|cipherdesk(100)\x1b\\"},
      {"\x1b[>1q", ""},
      // DECRQSS: the pen as SGR sets it, from a reset on, and the scrolling region.
      {"\x1bP$qm\x1b\\", "\x1bP1$r0m\x1b\\"},
      // (Bold makes the eight colours bright, and so they are reported.)
      {"\x1b[1;4;31;44m\x1bP$qm\x1b\\", "\x1bP1$r0;1;4;91;44m\x1b\\"},
      {"\x1b[4;31;44m\x1bP$qm\x1b\\", "\x1bP1$r0;4;31;44m\x1b\\"},
      {"\x1b[3;5;7;8;95;48;5;200m\x1bP$qm\x1b\\", "\x1bP1$r0;3;5;7;8;95;48;5;200m\x1b\\"},
      {"\x1b[8m\x1b[28;38;2;1;2;3m\x1bP$qm\x1b\\", "\x1bP1$r0;38;2;1;2;3m\x1b\\"},
      {"\x1bP$qr\x1b\\", "\x1bP1$r1;25r\x1b\\"},
      {"\x1b[5;20r\x1bP$qr\x1b\\", "\x1bP1$r5;20r\x1b\\"},
      {"\x1b[5;99r\x1bP$qr\x1b\\", "\x1bP1$r5;25r\x1b\\"},
      {"\xc2\x90$qr\xc2\x9c", "\x1bP1$r1;25r\x1b\\"},  // in UTF-8 C1 form
      {"\x1bP$q\"p\x1b\\", "\x1bP0$r\x1b\\"},          // a setting not kept here
      {"\x1bP$qm\x18", ""},                            // cut short: no question
      {"\x1bP$qm\x1b[1m", ""},
      {"\x1b[18t", "\x1b[8;25;80t"},  // the size in characters
      // Colours, as the screen draws them: the EGA palette.
      {"\x1b]10;?\a", "\x1b]10;rgb:aaaa/aaaa/aaaa\a"},
      {"\x1b]11;?\x1b\\", "\x1b]11;rgb:0000/0000/0000\x1b\\"},
      {"\x1b]10;?;?\a", "\x1b]10;rgb:aaaa/aaaa/aaaa\a\x1b]11;rgb:0000/0000/0000\a"},
      {"\x1b]4;1;?;12;?\a", "\x1b]4;1;rgb:aaaa/0000/0000\a\x1b]4;12;rgb:5555/5555/ffff\a"},
      {"\x1b]4;3;?\a", "\x1b]4;3;rgb:aaaa/5555/0000\a"},      // the EGA's brown
      {"\x1b]4;226;?\a", "\x1b]4;226;rgb:ffff/ffff/5555\a"},  // drawn as yellow
      {"\x1b]4;1;#ff0000\a\x1b]10;red\a", ""},                // no colour is set
      {"\x1b]4;256;?\a\x1b]12;?\a", ""},
      {"\x1b]10;?\x18", ""},
      // Every answer in the order of the questions.
      {"\x1b]11;?\a\x1b[c\x1b[>q\x1b[5n",
       "\x1b]11;rgb:0000/0000/0000\a\x1b[?1;2c\x1bP>|cipherdesk(100)\x1b\\\x1b[0n"},
  };
  for (const auto& c : cases) {
    Term t;
    t.console.Push(c.bytes);
    EXPECT_EQ(Show(t.sent), Show(c.sent)) << Show(c.bytes);
  }
}

TEST(Console, BellIsPassedOn) {
  Term t;
  int bells = 0;
  t.console.SetBell([&] { ++bells; });
  t.console.Push("a\ab\a");
  EXPECT_EQ(bells, 2);
  EXPECT_EQ(Trimmed(t.screen, 1), "ab");
}

TEST(Console, SequencesAndCharactersSplitAcrossPushes) {
  Term t;
  t.console.Push("\x1b[1;3");
  t.console.Push("1mX\xc3");
  t.console.Push("\xa9");
  EXPECT_EQ(int(t.screen.CellAt(1, 1).fg), 12);
  EXPECT_EQ(t.screen.CellAt(1, 2).ch, U'\u00e9');
}

TEST(Console, AlternateScreenRestoresWhatWasThere) {
  // The old alternate screens (47, 1047) as 1049 without its saved cursor; each is entered
  // blank, as in tmux.
  const struct {
    const char* enter;
    const char* leave;
  } cases[] = {
      {"\x1b[?1049h", "\x1b[?1049l"},
      {"\x1b[?47h", "\x1b[?47l"},
      {"\x1b[?1047h", "\x1b[?1047l"},
      {"\x1b[?1;47h", "\x1b[?1;47l"},  // the second mode too
  };
  for (const auto& c : cases) {
    Term t;
    t.console.Push(std::string("main text") + c.enter);
    EXPECT_EQ(Trimmed(t.screen, 1), "") << Show(c.enter);
    t.console.Push("\x1b[Halternate");
    EXPECT_EQ(Trimmed(t.screen, 1), "alternate") << Show(c.enter);
    t.console.Push(c.leave);
    EXPECT_EQ(Trimmed(t.screen, 1), "main text") << Show(c.leave);
    t.console.Push(c.enter);
    EXPECT_EQ(Trimmed(t.screen, 1), "") << Show(c.enter) << ", again";
  }
}

// Concealed text (SGR 8) takes its cells and shows as blanks in its background, until SGR 28
// or a reset shows text again.
TEST(Console, ConcealedTextIsBlanksInItsBackground) {
  const struct {
    const char* bytes;
    const char* row1;
    int bg;  // the first cell's pixels
  } cases[] = {
      {"\x1b[8mab\x1b[28mc", "  c", 0},
      {"\x1b[8;44mab\x1b[0mc", "  c", 1},
      {"\x1b[1;8;31mab\x1b[mc", "  c", 0},
      {"\x1b[8;7;32mab\x1b[27;28mc", "  c", 2},  // reversed: blanks in its foreground
      {"\x1b[19mab\x1b[10mc", "  c", 0},         // the font that stands for it, as it is
      {"\x1b[8m\x1b[10mab", "ab", 0},
      {"\x1b[8;44ma\x1b[!pbc", " bc", 1},  // a soft reset sets the pen back
      {"\x1b[38;5;8mab", "ab", 0},         // 8 as a colour, not an attribute
      {"\x1b[38;2;200;8;28mab", "ab", 0},
      {"\x1b[48:5:8mab", "ab", 8},
      {"\x1b[8m\x1b"
       "7\x1b[28m\x1b"
       "8ab",
       "", 0},  // the pen saved with the cursor holds it
  };
  for (const auto& c : cases) {
    Term t;
    t.console.Push(c.bytes);
    EXPECT_EQ(Trimmed(t.screen, 1), c.row1) << Show(c.bytes);
    std::set<int> pixels;
    for (int y = 0; y < kCellH; ++y)
      for (int x = 0; x < kCellW; ++x) pixels.insert(t.screen.Pixel(x, y));
    EXPECT_EQ(pixels.size(), c.row1[0] == ' ' || !c.row1[0] ? 1u : 2u) << Show(c.bytes);
    EXPECT_EQ(t.screen.Pixel(0, 0), c.bg) << Show(c.bytes);
  }
}

TEST(Console, DoubleWidthCharactersTakeTwoCells) {
  Term t;
  t.console.Push("\xe6\xbc\xa2x");
  EXPECT_EQ(t.screen.CellAt(1, 1).ch, U'\u6f22');
  EXPECT_EQ(t.screen.CellAt(1, 2).ch, kRightHalf);
  EXPECT_EQ(t.screen.CellAt(1, 3).ch, U'x');
}

// Whether cell (row, col) shows `glyph` in light grey on black.
bool CellShows(const Screen& s, int row, int col, const unsigned char* glyph) {
  for (int y = 0; y < kCellH; ++y)
    for (int x = 0; x < kCellW; ++x)
      if (s.Pixel((col - 1) * kCellW + x, (row - 1) * kCellH + y) !=
          ((glyph[y] & (0x80 >> x)) ? 7 : 0))
        return false;
  return true;
}

// What each character of a command's output is drawn as: a letter with its combining marks
// as the font's letter with them, a character the font lacks as its nearest equivalent, the
// double lines as the font's own, a wide character from the wide font over its two cells.
// Each case whole and byte by byte: a character split between reads is drawn the same.
TEST(Console, EveryCharacterIsDrawnAsTheFontHasIt) {
  using font::Glyph;
  using font::WideHalf;
  const char32_t han = U'\u6F22', kana = U'\u304B', grin = U'\U0001F600';
  const struct {
    const char* what;
    std::string bytes;
    std::u32string cells;  // the cells from column 1, then blanks
    std::vector<const unsigned char*> glyphs;
  } cases[] = {
      {"e and U+0301", "e\xcc\x81x", U"\u00E9x", {Glyph(U'\u00E9'), Glyph(U'x')}},
      {"E and U+0300", "E\xcc\x80", U"\u00C8", {Glyph(U'\u00C8')}},
      {"u and U+0308, n and U+0303",
       "u\xcc\x88n\xcc\x83",
       U"\u00FC\u00F1",
       {Glyph(U'\u00FC'), Glyph(U'\u00F1')}},
      {"a second mark the letter cannot take", "e\xcc\x81\xcc\x81", U"\u00E9", {Glyph(U'\u00E9')}},
      {"a mark the font has no letter with", "q\xcc\x81", U"q", {Glyph(U'q')}},
      {"ellipsis, check marks, stars",
       "\xe2\x80\xa6\xe2\x9c\x93\xe2\x9c\x94\xe2\x98\x85\xe2\x98\x86",
       U"\u2026\u2713\u2714\u2605\u2606",
       {Glyph(U'.'), Glyph(U'\u221A'), Glyph(U'\u221A'), Glyph(U'*'), Glyph(U'*')}},
      {"double lines",
       "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97\xe2\x95\xac",
       U"\u2554\u2550\u2557\u256C",
       {Glyph(U'\u2554'), Glyph(U'\u2550'), Glyph(U'\u2557'), Glyph(U'\u256C')}},
      {"CJK and kana",
       "\xe6\xbc\xa2\xe3\x81\x8bx",
       {han, kRightHalf, kana, kRightHalf, U'x'},
       {WideHalf(han, false), WideHalf(han, true), WideHalf(kana, false), WideHalf(kana, true),
        Glyph(U'x')}},
      {"an emoji the wide font lacks: the mark, two cells wide",
       "\xf0\x9f\x98\x80x",
       {grin, kRightHalf, U'x'},
       {font::MissingGlyph(), WideHalf(grin, true), Glyph(U'x')}},
  };
  for (const auto& c : cases)
    for (bool bytewise : {false, true}) {
      Term t;
      if (bytewise)
        for (char b : c.bytes) t.console.Push(std::string_view(&b, 1));
      else
        t.console.Push(c.bytes);
      const std::string how = std::string(c.what) + (bytewise ? ", byte by byte" : "");
      for (int col = 1; col <= int(c.cells.size()) + 1; ++col) {
        const char32_t want = col <= int(c.cells.size()) ? c.cells[size_t(col - 1)] : 0;
        EXPECT_EQ(uint32_t(t.screen.CellAt(1, col).ch), uint32_t(want))
            << how << ", column " << col;
      }
      for (size_t i = 0; i < c.glyphs.size(); ++i)
        EXPECT_TRUE(CellShows(t.screen, 1, int(i) + 1, c.glyphs[i])) << how << ", column " << i + 1;
    }
  // None of those is the mark or a blank, but where the case says so; the double lines are
  // not the single ones; the wide glyphs are Unifont's.
  const unsigned char* mark = font::MissingGlyph();
  for (char32_t ch : {U'\u2026', U'\u2713', U'\u2605', U'\u00E9'})
    EXPECT_NE(Glyph(ch), mark) << uint32_t(ch);
  const std::pair<char32_t, char32_t> lines[] = {{U'\u2554', U'\u250C'}, {U'\u2550', U'\u2500'},
                                                 {U'\u2557', U'\u2510'}, {U'\u2551', U'\u2502'},
                                                 {U'\u255A', U'\u2514'}, {U'\u255D', U'\u2518'},
                                                 {U'\u2560', U'\u251C'}, {U'\u256C', U'\u253C'}};
  for (const auto& [dbl, single] : lines)
    EXPECT_NE(std::memcmp(Glyph(dbl), Glyph(single), kCellH), 0) << std::hex << uint32_t(dbl);
  for (char32_t ch : {han, kana}) {
    EXPECT_TRUE(font::HasWideGlyph(ch)) << std::hex << uint32_t(ch);
    int lit = 0;
    for (bool right : {false, true})
      for (int y = 0; y < kCellH; ++y) lit += std::popcount(unsigned(WideHalf(ch, right)[y]));
    EXPECT_GT(lit, 20) << std::hex << uint32_t(ch);
  }
  EXPECT_FALSE(font::HasWideGlyph(grin));
}

// A combining mark read apart from its letter joins it also where the letter took the row's
// last column (where the cursor waits to wrap): the mark does not go to the next row, nor the
// cursor with it, whatever pieces the output came in.
TEST(Console, AMarkJoinsALetterInTheLastColumnWhateverThePieces) {
  const struct {
    const char* what;
    std::string start, marks, after;
    int row, col;            // where the letter ends up
    char32_t shown;          // and what its cell then shows
    int afterRow, afterCol;  // the cell `after` goes to
    int cursorRow, cursorCol;
  } cases[] = {
      {"e and U+0301", "\x1b[1;80He", "\xcc\x81", "x", 1, 80, U'\u00E9', 2, 1, 2, 2},
      {"two marks", "\x1b[1;80Hu", "\xcc\x88\xcc\x88", "x", 1, 80, U'\u00FC', 2, 1, 2, 2},
      {"a wide letter", "\x1b[1;79H\xe6\xbc\xa2", "\xcc\x81", "x", 1, 79, U'\u6F22', 2, 1, 2, 2},
      {"the last row, which scrolls", "\x1b[25;80He", "\xcc\x81", "x", 24, 80, U'\u00E9', 25, 1, 25,
       2},
      // Without autowrap the next letter takes the same cell.
      {"without autowrap", "\x1b[?7l\x1b[1;80He", "\xcc\x81", "\xc3\xa0", 1, 80, U'\u00E0', 1, 80,
       1, 80},
  };
  for (const auto& c : cases) {
    const std::string bytes = c.start + c.marks + c.after;
    // Byte by byte; cut before the marks, between them, before what follows.
    for (size_t cut :
         {size_t(0), c.start.size(), c.start.size() + 2, bytes.size() - c.after.size()}) {
      Term t;
      if (cut == 0) {
        for (char b : bytes) t.console.Push(std::string_view(&b, 1));
      } else {
        t.console.Push(bytes.substr(0, cut));
        t.console.Push(bytes.substr(cut));
      }
      const std::string how =
          std::string(c.what) + (cut ? ", cut at " + std::to_string(cut) : ", byte by byte");
      EXPECT_EQ(uint32_t(t.screen.CellAt(c.row, c.col).ch), uint32_t(c.shown)) << how;
      if (c.afterRow != c.row || c.afterCol != c.col) {
        EXPECT_EQ(uint32_t(t.screen.CellAt(c.afterRow, c.afterCol).ch), uint32_t(U'x')) << how;
      }
      EXPECT_EQ(t.console.CursorRow(), c.cursorRow) << how;
      EXPECT_EQ(t.console.CursorCol(), c.cursorCol) << how;
      // Nothing else on the screen: no mark gone to a row of its own.
      int others = 0;
      for (int r = 1; r <= kRows; ++r)
        for (int col = 1; col <= kCols; ++col) {
          const char32_t ch = t.screen.CellAt(r, col).ch;
          if (ch != 0 && ch != kRightHalf && !(r == c.row && col == c.col) &&
              !(r == c.afterRow && col == c.afterCol))
            ++others;
        }
      EXPECT_EQ(others, 0) << how;
    }
  }
}

TEST(Console, BrokenInputDoesNotBreakTheTerminal) {
  const std::string garbage[] = {
      "\xff\xfe\xc3",
      "\xc3(",
      "\xe2\x82",
      "\xf4\x90\x80\x80",  // beyond Unicode
      "\xed\xa0\x80",      // a surrogate
      "\x1b[",
      "\x1b[999999999999999;99999999999H",
      std::string("\x1b[") + std::string(500, ';') + "m",
      std::string("\x1b[") + std::string(500, '1') + "C",
      "\x1b[38;5;999m",
      "\x1b[38;2;300;-1m",
      "\x1b[38;2m",
      "\x1b]0;an unterminated title",
      "\x1bP+q",
      "\x1b[?9999h",
      "\x1b#8",
      "\x1b[99999999L\x1b[99999999M",
      "\x1b[5000@\x1b[5000P",
      "\x1b[99999r\x1b[0;0r",
      "\x1b[3;2r\x1b[99S\x1b[99T",
      std::string("\x00\x01\x02\x7f\x9b\x9d", 6),
  };
  for (const std::string& g : garbage) {
    Term t;
    t.console.Push(g);
    // String sequences end at ST; then a reset and fresh text must show normally.
    t.console.Push(
        "\x1b\\\x1b"
        "c\x1b[Hok");
    EXPECT_EQ(Row(t.screen, 1).substr(0, 2), "ok") << "after " << g.size() << " bytes";
    EXPECT_GE(t.console.CursorRow(), 1);
    EXPECT_LE(t.console.CursorRow(), kRows);
    EXPECT_LE(t.console.CursorCol(), kCols);
  }
  // And random bytes, seeded so a failure can be repeated.
  std::mt19937 rng(20240601);
  for (int round = 0; round < 50; ++round) {
    Term t;
    std::string bytes(2000, '\0');
    for (char& b : bytes) b = char(rng());
    t.console.Push(bytes);
    t.console.Push(
        "\x1b\\\x18\x1b"
        "c\x1b[Hok");
    EXPECT_EQ(Row(t.screen, 1).substr(0, 2), "ok") << "round " << round;
  }
}

// The emulator library has sequences it cannot take as they are; the console must neither crash
// nor hang on them, and must keep what they mean where it can.
TEST(Console, RepeatOfTheLastCharacter) {
  struct Case {
    const char* bytes;
    const char* row;
  } cases[] = {
      {"x\x1b[4b", "xxxxx"},
      {"x\x1b[31m\x1b[2bz", "xxxz"},    // a colour change in between keeps the character
      {"x\r\n\x1b[2b", "x"},            // repeated on the next row
      {"\x1b[5b", ""},                  // nothing to repeat
      {"\xe2\x80\x8b\x1b[5bok", "ok"},  // a character without width (takes no cell)
      {"\x1b[?5bok", "ok"},             // not a repeat at all
      // A repeat follows a repeat, not a graphic character: it repeats nothing. vttest's row
      // of its REP test, where a count of 0 means 1.
      {"+\x1b[0b\x1b[10b", "++"},
      {"+\x1b[b\x1b[b|", "++|"},
  };
  for (const Case& c : cases) {
    Term t;
    t.console.Push(c.bytes);
    EXPECT_EQ(Trimmed(t.screen, 1), c.row) << Show(c.bytes);
  }
  // The character carries over a line end.
  Term t;
  t.console.Push("x\r\n\x1b[3b");
  EXPECT_EQ(Trimmed(t.screen, 2), "xxx");
}

TEST(Console, ManyParametersAndSplitSequences) {
  Term t;
  std::string many = "\x1b[";
  for (int i = 0; i < 40; ++i) many += "1;";
  t.console.Push(many + "mX");
  EXPECT_EQ(t.screen.CellAt(1, 1).ch, U'X');
  // A repeat split over three pushes, and a character split before its last byte.
  Term u;
  u.console.Push("ab\x1b");
  u.console.Push("[2");
  u.console.Push("b\xe2\x82");
  u.console.Push("\xac");
  EXPECT_EQ(Trimmed(u.screen, 1), "abbb\xe2\x82\xac");
  // A string sequence cut short by a control sequence.
  Term v;
  v.console.Push("q\x1b]0;title\x1b[2bw");
  EXPECT_EQ(Trimmed(v.screen, 1), "qqqw");
  // A stray byte after ESC leaves the escape open: the "[" after it starts a sequence whose
  // many parameters must still be trimmed (found by fuzzing).
  for (std::string stray : {"\xff", "\x7f", "\x80", "\x05"}) {
    Term w;
    w.console.Push("\x1b" + stray + "[;;;;;;;;3;;;;7;;;;;;;;;;;;;1mZ");
    EXPECT_EQ(w.screen.CellAt(1, 1).ch == U'Z' || w.screen.CellAt(1, 2).ch == U'Z', true);
  }
}

// Row `row` as UTF-8, without trailing blanks (erased cells count as blanks).
std::string Text(const Screen& s, int row) {
  std::string out;
  for (int col = 1; col <= kCols; ++col) {
    const char32_t ch = s.CellAt(row, col).ch;
    if (ch != kRightHalf) AppendUtf8(out, ch < 32 ? U' ' : ch);  // written once, as TextDump does
  }
  return test::Trimmed(out);
}

std::string Repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Pushes `bytes` whole, then one byte at a time; both ways the screen must show `rows` (the
// rows from row 1; every row after them blank) and the cursor must stand at `row`, `col`.
void ExpectScreen(const std::string& what, const std::string& bytes,
                  const std::vector<std::string>& rows, int row, int col) {
  for (bool bytewise : {false, true}) {
    Term t;
    if (bytewise)
      for (char b : bytes) t.console.Push(std::string_view(&b, 1));
    else
      t.console.Push(bytes);
    const std::string how = what + (bytewise ? ", byte by byte" : "");
    for (int r = 1; r <= kRows; ++r) {
      const std::string want = r <= int(rows.size()) ? rows[size_t(r - 1)] : "";
      EXPECT_EQ(Text(t.screen, r), want) << how << ", row " << r;
    }
    EXPECT_EQ(t.console.CursorRow(), row) << how;
    EXPECT_EQ(t.console.CursorCol(), col) << how;
  }
}

// Whatever bytes arrive, in whatever pieces, the terminal shows what a DEC terminal taking
// UTF-8 would, and its cursor stays on the screen.
TEST(Console, HostileAndMalformedInputAsATable) {
  const std::string x80(80, 'x');
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> rows;
    int row, col;
  } cases[] = {
      // Reported: a hang, a crash, and C1 characters taking negative widths.
      {"REP after an abandoned sequence", "\x1b[\x1b[bb", {"b"}, 1, 2},
      {"abandoned sequence then many separators",
       "\x1b[\x1b[b;;;;;;;;;;;;;;;;;;;;m",
       {";;;;;;;;;;;;;;;;;;;;m"},
       1,
       22},
      {"UTF-8 C1 characters take no columns",
       "abc" + Repeat("\xc2\x95", 40) + "\x1b[Kd",
       {"abcd"},
       1,
       5},
      {"every UTF-8 C1 character in turn",
       "x" +
           [] {
             std::string all;
             for (int c = 0x80; c < 0xA0; ++c) all += {'\xc2', char(c)};
             return all;
           }() +
           "\x1b\\ok",
       {"x", "ok"},
       2,
       3},  // IND, NEL and RI move; DCS ... APC open strings, ST closes
      // C1 controls: 7-bit and UTF-8 forms alike; a raw C1 byte is malformed UTF-8.
      {"CSI as ESC [", "ab\x1b[2DX", {"Xb"}, 1, 2},
      {"CSI as U+009B",
       "ab\xc2\x9b"
       "2DX",
       {"Xb"},
       1,
       2},
      {"CSI as a raw byte",
       "\x9b"
       "2Cx",
       {"\ufffd"
        "2Cx"},
       1,
       5},
      {"NEL as ESC E",
       "ab\x1b"
       "Ecd",
       {"ab", "cd"},
       2,
       3},
      {"NEL as U+0085",
       "ab\xc2\x85"
       "cd",
       {"ab", "cd"},
       2,
       3},
      {"IND",
       "ab\x1b"
       "Dcd",
       {"ab", "  cd"},
       2,
       5},
      {"RI", "\r\nab\x1bMcd", {"  cd", "ab"}, 1, 5},
      // Strings are read to their end and dropped.
      {"OSC ended by BEL", "\x1b]0;title\x07ok", {"ok"}, 1, 3},
      {"OSC ended by ST", "\x1b]0;title\x1b\\ok", {"ok"}, 1, 3},
      {"OSC in UTF-8 C1 form",
       "\xc2\x9d"
       "0;title\xc2\x9cok",
       {"ok"},
       1,
       3},
      {"OSC cut by CAN", "\x1b]0;title\x18ok", {"ok"}, 1, 3},
      {"OSC cut by a control sequence", "\x1b]0;title\x1b[1Cok", {" ok"}, 1, 4},
      {"DCS", "\x1bPq#0;2;0;0;0~~-\x1b\\ok", {"ok"}, 1, 3},
      {"DCS with a BEL inside", "\x1bP$q\x07m\x1b\\ok", {"ok"}, 1, 3},
      {"SOS", "\x1bXsos\x1b\\ok", {"ok"}, 1, 3},
      {"PM", "\x1b^pm\x1b\\ok", {"ok"}, 1, 3},
      {"APC", "\x1b_apc\x1b\\ok", {"ok"}, 1, 3},
      // Inside a control sequence.
      {"C0 control executed on the way", "\x1b[3\n1mX", {"", "X"}, 2, 2},
      {"backspace executed on the way", "ab\x1b[\b2DX", {"Xb"}, 1, 2},
      {"ESC abandons the sequence", "\x1b[31\x1b[2Cx", {"  x"}, 1, 4},
      {"DEL passed over",
       "a\x1b[2\x7f"
       "Cx",
       {"a  x"},
       1,
       5},
      {"a character beyond ASCII passed over",
       "\x1b[2\xc3\xa9"
       "Cx",
       {"  x"},
       1,
       4},
      {"private marker after a parameter", "\x1b[2?Cx", {"x"}, 1, 2},
      {"parameters beyond sixteen dropped",
       "\x1b[2;3;" + Repeat("0;", 20) + "Hx",
       {"", "  x"},
       2,
       4},
      {"huge parameter", "\x1b[99999999999999999999Cx", {std::string(79, ' ') + "x"}, 1, 80},
      {"three intermediates", "\x1b[2$$$Cx", {"x"}, 1, 2},
      {"escape with three intermediates", "\x1b(((Bx", {"x"}, 1, 2},
      {"charset designation", "\x1b(0q\x1b(Bq", {"\u2500q"}, 1, 3},
      {"line drawing after a character beyond ASCII",
       "\x1b(0\xc3\xa9q\x1b(B",
       {"\xc3\xa9\u2500"},
       1,
       3},
      // Finals the library would take for CSI, OSC or DCS after an intermediate byte.
      {"ESC ( [ then b (once a hang)", "\x1b([b", {"b"}, 1, 2},
      {"ESC ( ]", "\x1b(]0;x\aok", {"0;xok"}, 1, 6},
      {"ESC ( P", "\x1b(Pq\x1b\\ok", {"qok"}, 1, 4},
      // REP repeats the last graphic character, at most a screenful.
      {"REP of ASCII", "x\x1b[3b", {"xxxx"}, 1, 5},
      {"REP of a Latin letter", "\xc3\xa9\x1b[2b", {"\xc3\xa9\xc3\xa9\xc3\xa9"}, 1, 4},
      {"REP of a wide character", "\xe6\xbc\xa2\x1b[1b", {"\xe6\xbc\xa2\xe6\xbc\xa2"}, 1, 5},
      {"REP with nothing before", "\x1b[3bok", {"ok"}, 1, 3},
      {"REP after a reset",
       "x\x1b"
       "c\x1b[3b",
       {},
       1,
       1},
      {"REP bounded to a screenful",
       "x\x1b[65535b",
       {x80, x80, x80, x80, x80, x80, x80, x80, x80, x80, x80, x80, x80,
        x80, x80, x80, x80, x80, x80, x80, x80, x80, x80, x80, "x"},
       25,
       2},
      // Malformed UTF-8: each broken piece one replacement character.
      {"cut short by ASCII", "\xc3(", {"\ufffd("}, 1, 3},
      {"overlong", "\xe0\x80\x80", {"\ufffd\ufffd\ufffd"}, 1, 4},
      {"surrogate", "\xed\xa0\x80", {"\ufffd\ufffd\ufffd"}, 1, 4},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", {"\ufffd\ufffd\ufffd\ufffd"}, 1, 5},
      {"never a lead byte", "\xff\xc0", {"\ufffd\ufffd"}, 1, 3},
      {"cut short by a control sequence", "\xf0\x9f\x98\x1b[Cz", {"\ufffd z"}, 1, 4},
      {"a four-byte character", "\xf0\x9f\x98\x80", {"\U0001F600"}, 1, 3},
  };
  for (const Case& c : cases) ExpectScreen(c.what, c.bytes, c.rows, c.row, c.col);
}

// Lines that scroll off the screen within one write need not reach the emulator; the screen
// must come out the same as when they arrive one byte at a time.
TEST(Console, ManyLinesInOneWrite) {
  std::string lines;
  for (int i = 1; i <= 100; ++i) lines += "line " + std::to_string(i) + "\r\n";
  std::vector<std::string> last24;
  for (int i = 77; i <= 100; ++i) last24.push_back("line " + std::to_string(i));
  std::vector<std::string> inRegion = {"line 1", "line 2", "line 3", "line 4"};
  for (int i = 96; i <= 100; ++i) inRegion.push_back("line " + std::to_string(i));
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> rows;
    int row, col;
  } cases[] = {
      {"from the top", lines, last24, 25, 1},
      {"from the bottom row", "\x1b[25;1H" + lines, last24, 25, 1},
      {"after text at the end of a row", "\x1b[25;75Hlong" + lines, last24, 25, 1},
      {"without a final line end", lines + "tail",
       [&] {
         auto r = last24;
         r.push_back("tail");
         return r;
       }(),
       25, 5},
      {"line feeds without carriage returns", std::string(60, '\n') + "x",
       [] {
         std::vector<std::string> r(24);
         r.push_back("x");
         return r;
       }(),
       25, 2},
      {"in a scrolling region", "\x1b[5;10r" + lines, inRegion, 10, 1},
      {"after the region is reset", "\x1b[5;10r\x1b[r" + lines, last24, 25, 1},
      {"after a reset",
       "\x1b[5;10r\x1b"
       "c" +
           lines,
       last24, 25, 1},
      {"in a region set with many parameters", "\x1b[5;10;1r" + lines, inRegion, 10, 1},
      {"with left and right margins", "\x1b[1;80HX\x1b[?69h\x1b[1;40s\x1b[H" + lines,
       [&] {
         auto r = last24;
         r[0] = "line 77" + std::string(72, ' ') + "X";
         return r;
       }(),
       25, 1},
      {"after margins are switched off", "\x1b[?69h\x1b[?1;69l" + lines, last24, 25, 1},
  };
  for (const Case& c : cases) ExpectScreen(c.what, c.bytes, c.rows, c.row, c.col);
}

// Pushed whole and byte by byte, `bytes` must leave every cell, colour and the cursor as
// `plain` (the same output with each repeat written out) does.
void ExpectSameAs(const std::string& what, const std::string& bytes, const std::string& plain) {
  Term want;
  want.console.Push(plain);
  for (bool bytewise : {false, true}) {
    Term t;
    if (bytewise)
      for (char b : bytes) t.console.Push(std::string_view(&b, 1));
    else
      t.console.Push(bytes);
    const std::string how = what + (bytewise ? ", byte by byte" : "");
    int differ = 0;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) {
        const Cell &a = t.screen.CellAt(r, c), &b = want.screen.CellAt(r, c);
        if (a.ch != b.ch || a.fg != b.fg || a.bg != b.bg) ++differ;
      }
    EXPECT_EQ(differ, 0) << how << ": cells differ; row 1 shows " << Text(t.screen, 1)
                         << ", should be " << Text(want.screen, 1);
    EXPECT_EQ(t.console.CursorRow(), want.console.CursorRow()) << how;
    EXPECT_EQ(t.console.CursorCol(), want.console.CursorCol()) << how;
  }
}

// Programs draw with REP (curses uses it for runs within a row, line-drawing ones included):
// however many of them one read holds, each must show in full.
TEST(Console, RepeatsShowAsTheCharactersTheyStandFor) {
  // Frames as curses draws them, one after another in one read, each a full screen of runs
  // in a character of its own: twelve thousand repeated cells, six screenfuls.
  std::string frames, framesPlain;
  for (int f = 0; f < 6; ++f) {
    const char ch = char('a' + f);
    for (int r = 1; r <= kRows; ++r) {
      const std::string at = "\x1b[" + std::to_string(r) + ";1H";
      frames += at + ch + "\x1b[79b";
      framesPlain += at + std::string(80, ch);
    }
  }
  const std::string line = "\xe2\x94\x80";  // a box-drawing line
  std::string boxes, boxesPlain;
  for (int f = 0; f < 4; ++f)
    for (int r = 1; r <= kRows; r += 2) {
      const std::string at = "\x1b[" + std::to_string(r) + ";3H\x1b[1;3" + char('1' + f) + "m";
      boxes += at + line + "\x1b[75b\x1b[0m";
      boxesPlain += at + Repeat(line, 76) + "\x1b[0m";
    }
  const struct {
    const char* what;
    std::string bytes, plain;
  } cases[] = {
      {"one run", "ab\x1b[3bc", "abbbbc"},
      {"a screenful in one repeat", "x\x1b[1999b", std::string(2000, 'x')},
      {"curses frames", frames, framesPlain},
      {"line-drawing runs in colours", boxes, boxesPlain},
  };
  for (const auto& c : cases) ExpectSameAs(c.what, c.bytes, c.plain);
}

// A few bytes of repeats once became megabytes for the emulator in one write, which crashed it:
// what a flood of repeats writes is bounded by what was read, whatever the pieces, and the
// terminal carries on.
TEST(Console, AFloodOfRepeatsCostsAtMostAFewTimesWhatWasRead) {
  using F = ConsoleFilter;
  const struct {
    const char* what;
    std::string piece;
  } floods[] = {
      {"ASCII", "A\x1b[2000b"},
      {"a wide character", "\xe6\xbc\xa2\x1b[9999b"},
      {"CSI as U+009B",
       "x\xc2\x9b"
       "2000b"},
      {"with a colour change in between", "A\x1b[31m\x1b[2000b\x1b[m"},
  };
  for (const auto& f : floods) {
    const std::string bytes = Repeat(f.piece, 2000);
    F whole, pieces;
    std::string once, chunked;
    whole.Filter(bytes, once);
    for (size_t i = 0; i < bytes.size(); i += 4096)
      pieces.Filter(std::string_view(bytes).substr(i, 4096), chunked);
    // Each byte read becomes at most a replacement character; repeats add at most the reserve
    // and what the bytes saved up, in characters of at most four bytes.
    const size_t bound =
        3 * bytes.size() + 4 * (F::kRepeatReserve + F::kRepeatPerByte * bytes.size());
    EXPECT_LE(once.size(), bound) << f.what;
    EXPECT_GT(once.size(), bytes.size() + F::kRepeatReserve) << f.what << ": no repeat was kept";
    EXPECT_EQ(chunked, once) << f.what << ": the pieces changed the output";

    Term t;
    t.console.Push(bytes);
    EXPECT_GE(t.console.CursorRow(), 1);
    EXPECT_LE(t.console.CursorRow(), kRows);
    EXPECT_LE(t.console.CursorCol(), kCols);
    // Repeats come back as output is read.
    t.console.Push("\x1b[m\x1b[2J\x1b[H" + std::string(500, ' ') + "\x1b[Hy\x1b[79b");
    EXPECT_EQ(Text(t.screen, 1), std::string(80, 'y')) << f.what;
  }
  Term t;
  t.console.Push(Repeat("A\x1b[2000b", 2000));
  for (int r = 1; r < kRows; ++r) EXPECT_EQ(Text(t.screen, r), std::string(80, 'A')) << r;
}

// What the filter hands on is its own safe form, whatever the pieces the bytes came in: the
// marks it adds (the font that stands for concealed text, origin mode given back before a
// restore, SCOSC and SCORC as DECSC and DECRC, one mode a sequence) pass through it again
// unchanged, and the questions it takes out are not in it.
TEST(ConsoleFilter, ItsOutputIsItsOwnSafeForm) {
  const struct {
    std::string bytes, once;
  } cases[] = {
      {"\x1b[8ma\x1b[28mb", "\x1b[19ma\x1b[10mb"},
      {"\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20m", "\x1b[1;3;4;5;6;7;9m"},
      {"\x1b[1;2;3;4;5;6;7;8;9m", "\x1b[1;3;4;5;6;7;9m\x1b[18m"},
      {"\x1b[38;5;8;48:5:8;8m", "\x1b[38;5;8;48:5:8m\x1b[19m"},
      {"\x1b[?6h\x1b[s\x1b[?6l\x1b[u",
       "\x1b[?6h\x1b"
       "7\x1b[?6l\x1b[?6h\x1b"
       "8"},
      {"\x1b[?6h\x1b"
       "7\x1b[?6l\x1b"
       "8",
       "\x1b[?6h\x1b"
       "7\x1b[?6l\x1b[?6h\x1b"
       "8"},
      {"\x1b[?6h\x1b[?1049h\x1b[?6l\x1b[?1049l", "\x1b[?6h\x1b[?1049h\x1b[?6l\x1b[?6h\x1b[?1049l"},
      {"\x1b[?25l\x1b"
       "7\x1b[?25h\x1b"
       "8",
       "\x1b[?25l\x1b"
       "7\x1b[?25h\x1b"
       "8"},
      {"\x1b[?47;25h\x1b[?1;47l", "\x1b[?1047h\x1b[?25h\x1b[?1l\x1b[?1047l"},
      {"x\x1b[0b\x1b[3b", "xx"},
      {"\x1b[>q\x1b[18t\x1bP$qm\x1b\\\x1b]4;1;?\a\x1b]11;?\x1b\\ok", "ok"},
  };
  for (const auto& c : cases) {
    ConsoleFilter whole, bytewise, again;
    std::string once, pieces, twice;
    whole.Filter(c.bytes, once);
    for (char b : c.bytes) bytewise.Filter(std::string_view(&b, 1), pieces);
    again.Filter(once, twice);
    EXPECT_EQ(Show(once), Show(c.once)) << Show(c.bytes);
    EXPECT_EQ(Show(pieces), Show(once)) << Show(c.bytes) << ", byte by byte";
    EXPECT_EQ(Show(twice), Show(once)) << Show(c.bytes) << ", filtered again";
  }
}

TEST(Console, AttributeMappingOfAllSixteenIndices) {
  const int want[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(Console::IndexToAttribute(i), want[i]) << i;
  // Each standard colour's own RGB maps back to itself.
  for (int a = 0; a < 16; ++a) {
    const uint32_t rgb = EgaToRgb(kStandardPalette[a]);
    EXPECT_EQ(Console::RgbToAttribute(int(rgb >> 16), int((rgb >> 8) & 0xFF), int(rgb & 0xFF)), a);
  }
}

}  // namespace
}  // namespace cd
