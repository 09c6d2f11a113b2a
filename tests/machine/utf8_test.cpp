// The one UTF-8 rule, and every reader of UTF-8 keeping to it: the screen's text, the console's
// filter, the terminal's input and the character count of the command line.
#include "edit/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command/console_filter.h"
#include "devices/terminal_input.h"

namespace cd {
namespace {

constexpr char32_t R = kReplacementChar;

struct Utf8Case {
  const char* what;
  std::string bytes;
  std::u32string chars;
};

const Utf8Case kCases[] = {
    {"ascii", "a", U"a"},
    {"two bytes", "\xc3\xa9", U"\u00e9"},
    {"three bytes", "\xe2\x82\xac", U"\u20ac"},
    {"four bytes", "\xf0\x9f\x98\x80", U"\U0001F600"},
    {"the last code point", "\xf4\x8f\xbf\xbf", U"\U0010FFFF"},
    {"the last before the surrogates", "\xed\x9f\xbf", U"\uD7FF"},
    {"the first after the surrogates", "\xee\x80\x80", U"\uE000"},
    {"bytes that start nothing", "\xff\xfe", {R, R}},
    {"stray continuation bytes", "\x80\xbf", {R, R}},
    {"overlong two bytes", "\xc0\xaf", {R, R}},
    {"overlong two bytes, highest", "\xc1\xbf", {R, R}},
    {"overlong three bytes", "\xe0\x80\xaf", {R, R, R}},
    {"overlong four bytes", "\xf0\x80\x80\xaf", {R, R, R, R}},
    {"a surrogate", "\xed\xa0\x80", {R, R, R}},
    {"the last surrogate", "\xed\xbf\xbf", {R, R, R}},
    {"beyond U+10FFFF", "\xf4\x90\x80\x80", {R, R, R, R}},
    {"a lead byte beyond U+10FFFF", "\xf5\x80\x80\x80", {R, R, R, R}},
    {"two of three bytes, then ascii", "\xe2\x82z", {R, U'z'}},
    {"three of four bytes, then ascii", "\xf0\x9f\x98z", {R, U'z'}},
    {"a lead byte cut by another", "\xc3\xc3\xa9", {R, U'\u00e9'}},
    {"a sequence broken in the middle", "\xe2(\xa1", {R, U'(', R}},
    {"cut short at the end", "z\xe2\x82", {U'z', R}},
    {"a lone lead byte at the end", "\xc3", {R}},
};

TEST(Utf8, OneReplacementPerBrokenSequence) {
  for (const Utf8Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DecodeUtf8(c.bytes), c.chars);
    EXPECT_EQ(CountUtf8(c.bytes), c.chars.size());
    // Byte by byte the same: the decoder keeps what a piece cut off.
    Utf8Decoder d;
    std::u32string got;
    for (unsigned char b : c.bytes) {
      char32_t cp = 0;
      Utf8Decoder::Result r = d.Take(b, cp);
      if (r == Utf8Decoder::Result::Broken) {
        got += cp;
        r = d.Take(b, cp);
        EXPECT_NE(r, Utf8Decoder::Result::Broken);
      }
      if (r == Utf8Decoder::Result::Done) got += cp;
    }
    if (d.Pending()) got += R;
    EXPECT_EQ(got, c.chars);
  }
}

TEST(Utf8, ValidTextRoundTrips) {
  const std::u32string all = U"a\u007f\u0080\u07ff\u0800\uffff\U00010000\U0010FFFF";
  EXPECT_EQ(DecodeUtf8(EncodeUtf8(all)), all);
}

TEST(Utf8, TheFirstCharacterSaysWhenItIsCutShort) {
  EXPECT_TRUE(FirstUtf8("\xe2\x82").cutShort);
  EXPECT_EQ(FirstUtf8("\xe2\x82").size, 2u);
  EXPECT_FALSE(FirstUtf8("\xe2\x82z").cutShort);
  EXPECT_EQ(FirstUtf8("\xe2\x82z").size, 2u);
  EXPECT_FALSE(FirstUtf8("\xff").cutShort);
  EXPECT_FALSE(FirstUtf8("\xed\xa0").cutShort);  // can never be whole
}

// The console's filter and the terminal's input read the same bytes as the same characters.
TEST(Utf8, TheConsoleAndTheTerminalInputReadAlike) {
  for (const Utf8Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::string expected;
    for (char32_t ch : c.chars) AppendUtf8(expected, ch);

    // The filter finishes a sequence cut short when the next byte comes.
    ConsoleFilter filter;
    std::string shown;
    for (char b : c.bytes) filter.Filter(std::string_view(&b, 1), shown);
    filter.Filter(".", shown);
    EXPECT_EQ(shown, expected + ".");

    term::InputDecoder input;
    std::vector<InputEvent> events;
    input.Feed(c.bytes, true, events);
    std::string typed;
    for (const InputEvent& e : events) typed += e.key;
    EXPECT_EQ(typed, expected);
    EXPECT_EQ(events.size(), c.chars.size());
  }
}

}  // namespace
}  // namespace cd
