// The command's terminal: bytes in, cells and attributes on the screen out.
#include "screen/console.h"

#include <gtest/gtest.h>

#include <random>

#include "screen/keys.h"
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
      {"", keys::Scan(0x0F), "\x1b[Z"},  // Shift+Tab
      {"", keys::Scan(0x01), ""},        // no terminal meaning
      {"", std::string(1, '\0'), ""},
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
  Term t;
  t.console.Push("main text\x1b[?1049h\x1b[2J\x1b[Halternate");
  EXPECT_EQ(Trimmed(t.screen, 1), "alternate");
  t.console.Push("\x1b[?1049l");
  EXPECT_EQ(Trimmed(t.screen, 1), "main text");
}

TEST(Console, DoubleWidthCharactersTakeTwoCells) {
  Term t;
  t.console.Push("\xe6\xbc\xa2x");
  EXPECT_EQ(t.screen.CellAt(1, 1).ch, U'\u6f22');
  EXPECT_EQ(t.screen.CellAt(1, 2).ch, 0u);
  EXPECT_EQ(t.screen.CellAt(1, 3).ch, U'x');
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
  };
  for (const Case& c : cases) {
    Term t;
    t.console.Push(c.bytes);
    EXPECT_EQ(Trimmed(t.screen, 1), c.row) << Show(c.bytes);
  }
  Term t;
  t.console.Push("x\x1b[3b\r\n\x1b[3b");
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
