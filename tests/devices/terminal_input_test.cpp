// Bytes from the terminal to input events: keys, scan codes, Ctrl+Break, mouse reports.
#include "devices/terminal_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/keyboard.h"

namespace cd::term {
namespace {

std::string Bytes(const std::string& bytes) {
  std::string s;
  for (unsigned char c : bytes) {
    if (c < 32 || c >= 127) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      s += buf;
    } else {
      s += char(c);
    }
  }
  return s;
}

// An event as a short text: "k:<bytes>" with unprintable bytes as \xNN, "break" (":<bytes>"
// when it carries what the terminal sent), "m:x,y,b" (",w<notches>" for the wheel, ",m<mods>"
// with modifiers).
std::string Show(const InputEvent& e) {
  switch (e.type) {
    case InputEvent::Type::Key:
      return "k:" + Bytes(e.key);
    case InputEvent::Type::Mouse:
      return "m:" + std::to_string(e.x) + "," + std::to_string(e.y) + "," +
             std::to_string(e.buttons) + (e.wheel ? ",w" + std::to_string(e.wheel) : "") +
             (e.mods ? ",m" + std::to_string(e.mods) : "");
    case InputEvent::Type::Break:
      return "break" + (e.key.empty() ? std::string() : ":" + Bytes(e.key));
    case InputEvent::Type::Close:
      return "close";
    case InputEvent::Type::Paste:
      return "p:" + e.key;
  }
  return "?";
}

// Feeds one read to the caller's decoder and returns only the events of that read. The decoder is
// taken by reference, so unfinished sequences and held buttons carry over to the next call. With
// final set, no more bytes are to be waited for.
std::vector<std::string> Decode(InputDecoder& d, const std::string& bytes, bool final) {
  std::vector<InputEvent> out;
  d.Feed(bytes, final, out);
  std::vector<std::string> shown;
  for (const InputEvent& e : out) shown.push_back(Show(e));
  return shown;
}

struct DecodeCase {
  // Becomes part of the test's name, so it must be unique within its suite and hold only letters,
  // digits or underscores.
  const char* name;
  // Built from a literal, which ends at its first zero byte; input containing one would need an
  // explicit length.
  std::string bytes;
  std::vector<std::string> events;
};

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

// Each case gets a fresh decoder and its whole input in one final read, so even a lone Esc must be
// settled at once and nothing may stay held.
TEST_P(DecodeTest, Events) {
  InputDecoder d;
  EXPECT_EQ(Decode(d, GetParam().bytes, true), GetParam().events);
  EXPECT_FALSE(d.Holding());
}

// Builds the older mouse report, with each value in one byte offset by 32: column 37 is sent as 69
// ('E') and row 18 as 50 ('2'). Code 3 is a release that names no button, and 32 added to a code
// marks motion, so 34 is a drag with the right button.
std::string X10(int code, int col, int row) {
  return std::string("\x1b[M") + char(32 + code) + char(32 + col) + char(32 + row);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, DecodeTest,
    ::testing::Values(
        DecodeCase{"Letter", "x", {"k:x"}}, DecodeCase{"Several", "Ab1", {"k:A", "k:b", "k:1"}},
        DecodeCase{"TwoByteUtf8", "\xc3\xa9", {"k:\\xc3\\xa9"}},
        DecodeCase{"ThreeByteUtf8", "\xe2\x82\xac", {"k:\\xe2\\x82\\xac"}},
        DecodeCase{"FourByteUtf8", "\xf0\x9f\x98\x80", {"k:\\xf0\\x9f\\x98\\x80"}},
        DecodeCase{"InvalidByte",
                   "\xff"
                   "a",
                   {"k:\\xef\\xbf\\xbd", "k:a"}},
        // One replacement per broken sequence, as everywhere: C0 starts none, AF is stray.
        DecodeCase{"OverlongUtf8", "\xc0\xaf", {"k:\\xef\\xbf\\xbd", "k:\\xef\\xbf\\xbd"}},
        DecodeCase{"Enter", "\r", {"k:\\x0d"}}, DecodeCase{"Tab", "\t", {"k:\\x09"}},
        DecodeCase{"BackspaceAsDel", "\x7f", {"k:\\x08"}},
        DecodeCase{"BackspaceAsCtrlH", "\x08", {"k:\\x08"}},
        DecodeCase{"CtrlC", "\x03", {"k:\\x03"}},
        // Break in the menus; a running command gets the byte.
        DecodeCase{"CtrlBackslashIsBreak", "\x1c", {"break:\\x1c"}},
        DecodeCase{"CtrlSpaceIsNul", std::string("a\0b", 3), {"k:a", "k:\\x00", "k:b"}},
        DecodeCase{"LoneEsc", "\x1b", {"k:\\x1b"}},
        DecodeCase{"EscTwice", "\x1b\x1b", {"k:\\x1b", "k:\\x1b"}},
        DecodeCase{"AltX", "\x1bx", {"k:\\x1b", "k:x"}},
        DecodeCase{"EscBracketAlone", "\x1b[", {"k:\\x1b", "k:["}},
        DecodeCase{"UpCsi", "\x1b[A", {"k:\\x00H"}}, DecodeCase{"UpSs3", "\x1bOA", {"k:\\x00H"}},
        DecodeCase{"CtrlUp", "\x1b[1;5A", {"k:\\x00\\x8d"}},
        DecodeCase{"Down", "\x1b[B", {"k:\\x00P"}}, DecodeCase{"Right", "\x1b[C", {"k:\\x00M"}},
        DecodeCase{"Left", "\x1bOD", {"k:\\x00K"}}, DecodeCase{"HomeCsi", "\x1b[H", {"k:\\x00G"}},
        DecodeCase{"HomeTilde", "\x1b[1~", {"k:\\x00G"}},
        DecodeCase{"HomeRxvt", "\x1b[7~", {"k:\\x00G"}}, DecodeCase{"End", "\x1b[F", {"k:\\x00O"}},
        DecodeCase{"EndTilde", "\x1b[4~", {"k:\\x00O"}}, DecodeCase{"Ins", "\x1b[2~", {"k:\\x00R"}},
        DecodeCase{"Del", "\x1b[3~", {"k:\\x00S"}}, DecodeCase{"PgUp", "\x1b[5~", {"k:\\x00I"}},
        DecodeCase{"PgDn", "\x1b[6~", {"k:\\x00Q"}}, DecodeCase{"F1Ss3", "\x1bOP", {"k:\\x00;"}},
        DecodeCase{"F4Ss3", "\x1bOS", {"k:\\x00>"}},
        DecodeCase{"F1Tilde", "\x1b[11~", {"k:\\x00;"}}, DecodeCase{"F5", "\x1b[15~", {"k:\\x00?"}},
        DecodeCase{"F6", "\x1b[17~", {"k:\\x00@"}}, DecodeCase{"F10", "\x1b[21~", {"k:\\x00D"}},
        DecodeCase{"F1LinuxConsole", "\x1b[[A", {"k:\\x00;"}},
        DecodeCase{"F5LinuxConsole", "\x1b[[E", {"k:\\x00?"}},
        DecodeCase{"KeypadEnter", "\x1bOM", {"k:\\x0d"}},
        DecodeCase{"KeypadDigit", "\x1bOq", {"k:1"}},
        // Answers to queries and other reports are not keys; what follows still is.
        DecodeCase{"DeviceAttributesDropped", "\x1b[?1;2cq", {"k:q"}},
        DecodeCase{"UnknownTildeDropped", "\x1b[99~z", {"k:z"}},
        DecodeCase{"SequenceBrokenByControl", "\x1b[1\x03", {"k:\\x03"}},
        DecodeCase{"KeysAroundSequences", "a\x1b[Ab", {"k:a", "k:\\x00H", "k:b"}}),
    [](const auto& p) { return std::string(p.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Mouse, DecodeTest,
    ::testing::Values(
        // Cell (37, 18) is the pixel at its centre: x = 8 * 36 + 4, y = 14 * 17 + 7.
        DecodeCase{"SgrLeftClick", "\x1b[<0;37;18M\x1b[<0;37;18m", {"m:292,245,1", "m:292,245,0"}},
        DecodeCase{"SgrRightPress", "\x1b[<2;1;1M", {"m:4,7,2"}},
        DecodeCase{"SgrMiddlePress", "\x1b[<1;80;25M", {"m:636,343,4"}},
        DecodeCase{"SgrTwoButtons",
                   "\x1b[<0;5;5M\x1b[<2;5;5M\x1b[<0;5;5m\x1b[<2;5;5m",
                   {"m:36,63,1", "m:36,63,3", "m:36,63,2", "m:36,63,0"}},
        DecodeCase{"SgrDrag",
                   "\x1b[<0;10;3M\x1b[<32;11;3M\x1b[<32;12;4M\x1b[<0;12;4m",
                   {"m:76,35,1", "m:84,35,1", "m:92,49,1", "m:92,49,0"}},
        // Modifiers leave the button status alone: Ctrl (16), Shift (4), Meta as Alt (8).
        DecodeCase{"SgrModifiers",
                   "\x1b[<16;2;2M\x1b[<16;2;2m\x1b[<12;2;2M",
                   {"m:12,21,1,m4", "m:12,21,0,m4", "m:12,21,1,m3"}},
        DecodeCase{"SgrMotionWithoutButton", "\x1b[<35;3;3M", {"m:20,35,0"}},
        // The wheel turns without changing the buttons; sideways turns are dropped.
        DecodeCase{"SgrWheel",
                   "\x1b[<0;3;3M\x1b[<64;3;3M\x1b[<65;4;3M\x1b[<66;3;3M\x1b[<67;3;3M",
                   {"m:20,35,1", "m:20,35,1,w1", "m:28,35,1,w-1"}},
        DecodeCase{"X10Wheel", X10(64, 3, 3) + X10(65, 3, 3), {"m:20,35,0,w1", "m:20,35,0,w-1"}},
        DecodeCase{"BeyondTheScreenClamped", "\x1b[<0;100;40M", {"m:639,349,1"}},
        DecodeCase{"X10Click", X10(0, 37, 18) + X10(3, 37, 18), {"m:292,245,1", "m:292,245,0"}},
        DecodeCase{"X10RightDrag",
                   X10(2, 4, 4) + X10(34, 5, 4) + X10(3, 5, 4),
                   {"m:28,49,2", "m:36,49,2", "m:36,49,0"}},
        DecodeCase{"MouseBetweenKeys", "a\x1b[<0;1;1Mb", {"k:a", "m:4,7,1", "k:b"}},
        // A bracketed paste is one event whatever it holds: keys, sequences, line ends.
        DecodeCase{"Paste", "a\x1b[200~x\x1b[Ay\rz\x1b[201~b", {"k:a", "p:x\x1b[Ay\rz", "k:b"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Decoder, SequenceSplitOverReadsIsOneEvent) {
  InputDecoder d;
  // The cut falls inside the column number 37, so the digits read so far must be kept too.
  EXPECT_TRUE(Decode(d, "\x1b[<0;3", false).empty());
  EXPECT_TRUE(d.Holding());
  EXPECT_EQ(Decode(d, "7;18M", false), std::vector<std::string>{"m:292,245,1"});
  EXPECT_FALSE(d.Holding());
  // Two of the three bytes of a character: not yet an error, because the read is not final.
  EXPECT_TRUE(Decode(d, "\xe2\x82", false).empty());
  EXPECT_EQ(Decode(d, "\xac", false), std::vector<std::string>{"k:\\xe2\\x82\\xac"});
}

TEST(Decoder, PasteSplitOverReadsIsOneEvent) {
  InputDecoder d;
  EXPECT_TRUE(Decode(d, "\x1b[200~one ", false).empty());
  // The end's first bytes in one read, its last in the next.
  EXPECT_TRUE(Decode(d, "two\x1b[20", false).empty());
  // The q after the end mark is an ordinary key again. The extra parentheses keep the macro from
  // splitting its arguments at the comma inside the braces.
  EXPECT_EQ(Decode(d, "1~q", false), (std::vector<std::string>{"p:one two", "k:q"}));
  EXPECT_FALSE(d.Holding());
}

TEST(Decoder, EscWaitsForTheRestUntilTold) {
  InputDecoder d;
  EXPECT_TRUE(Decode(d, "\x1b", false).empty());
  EXPECT_TRUE(d.Holding());
  // More bytes come: an escape sequence after all.
  EXPECT_EQ(Decode(d, "[B", false), std::vector<std::string>{"k:\\x00P"});
  // None come: after the delay the caller says final, and it is the Esc key.
  EXPECT_TRUE(Decode(d, "\x1b", false).empty());
  // An empty final read adds no bytes and only settles what is held.
  EXPECT_EQ(Decode(d, "", true), std::vector<std::string>{"k:\\x1b"});
  EXPECT_FALSE(d.Holding());
}

TEST(Decoder, SequenceCutShortIsDropped) {
  InputDecoder d;
  EXPECT_TRUE(Decode(d, "\x1b[<0;37", false).empty());
  // Unlike a bare Esc and bracket, which become two keys, an unfinished mouse report yields no
  // events, so its digits are not typed as keys.
  EXPECT_TRUE(Decode(d, "", true).empty());
  EXPECT_FALSE(d.Holding());
  // A truncated character is one replacement character.
  EXPECT_EQ(Decode(d, "\xe2\x82", true), std::vector<std::string>{"k:\\xef\\xbf\\xbd"});
}

TEST(Decoder, NoiseDoesNotGrowWithoutBound) {
  InputDecoder d;
  std::string noise = "\x1b[";
  noise += std::string(200, '1');
  // The decoder must have given up on the sequence before the x, which would otherwise be its
  // final byte and not a key. Only the last event is compared, so what the digits turn into is
  // left open.
  EXPECT_EQ(Decode(d, noise + "x", false).back(), "k:x");
  EXPECT_FALSE(d.Holding());
}

TEST(Decoder, TerminalDescriptionIsConsultedFirst) {
  // A terminal whose F1 sends a sequence of its own (as some workstation consoles do).
  InputDecoder d(
      KeyTable{{"\x1b[224z", keys::Scan(keys::kF1)}, {"\x1bOA", keys::Scan(keys::kDown)}});
  EXPECT_EQ(Decode(d, "\x1b[224z", true), std::vector<std::string>{"k:\\x00;"});
  // The built-in meaning of this sequence is Up; the table's Down wins.
  EXPECT_EQ(Decode(d, "\x1bOA", true), std::vector<std::string>{"k:\\x00P"});
  // A sequence missing from the table still gets its built-in meaning.
  EXPECT_EQ(Decode(d, "\x1b[A", true), std::vector<std::string>{"k:\\x00H"});
}

TEST(Decoder, ButtonsStayHeldAcrossFeeds) {
  InputDecoder d;
  Decode(d, "\x1b[<0;1;1M", false);
  EXPECT_EQ(d.Buttons(), 1);
  // Motion with the left button down, in column 2: x = 8 * 1 + 4 = 12.
  EXPECT_EQ(Decode(d, "\x1b[<32;2;1M", false), std::vector<std::string>{"m:12,7,1"});
  Decode(d, "\x1b[<0;2;1m", false);
  EXPECT_EQ(d.Buttons(), 0);
}

TEST(Decoder, CellCentres) {
  EXPECT_EQ(CellCentreX(1), 4);
  EXPECT_EQ(CellCentreX(80), 636);
  EXPECT_EQ(CellCentreY(1), 7);
  EXPECT_EQ(CellCentreY(25), 343);
  // The main menu's Exit button is hit from x 228 to 364 and y 228 to 259: columns 29 to 46
  // and rows 17 to 19 have their centres inside.
  EXPECT_EQ(CellCentreX(29), 228);
  EXPECT_EQ(CellCentreX(46), 364);
  // Row 16 would give 14 * 15 + 7 = 217, above the button, and row 20 gives 273, below it.
  EXPECT_EQ(CellCentreY(17), 231);
  EXPECT_EQ(CellCentreY(19), 259);
  // The formula alone would give -4 here; the result stops at 0.
  EXPECT_EQ(CellCentreX(0), 0);
}

}  // namespace
}  // namespace cd::term
