// User IDs from keys on their way to a terminal.
#include "pgp/system/visible_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "pgp/gpg_home.h"

namespace pgp {
namespace {

// Pins down byte for byte how text is made printable: controls and bytes that are not well-formed
// UTF-8 become \x and two lowercase hex digits, while other text passes through. A backslash is
// kept as it is, so the result cannot be turned back into the raw bytes. VisibleStatusText adds a
// step before this, undoing gpg's percent escapes. TerminalSafe checks results without relying on
// the expected strings.
TEST(VisibleText, ControlsAndBrokenUtf8AreEscapedPrintableTextIsKept) {
  const struct {
    // C1 controls are escaped although well-formed: c2 9b becomes \xc2\x9b, while c2 a0, just past
    // that range, stays. Some literals are split because a hex escape would swallow the digits
    // after it.
    std::string raw, shown;
  } cases[] = {
      {"Alice Test <alice@example.org>", "Alice Test <alice@example.org>"},
      {"J\xc3\xb6s\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91",
       "J\xc3\xb6s\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91"},
      {"Back\\slash", "Back\\slash"},
      {"Evil \x1b[2J\x1b]0;owned\x07", "Evil \\x1b[2J\\x1b]0;owned\\x07"},
      {"CSI \x9b"
       "31m",
       "CSI \\x9b31m"},
      {"C1 as UTF-8 \xc2\x9b"
       "31m \xc2\x85",
       "C1 as UTF-8 \\xc2\\x9b31m \\xc2\\x85"},
      {"bell\x07 tab\t nl\n cr\r del\x7f", "bell\\x07 tab\\x09 nl\\x0a cr\\x0d del\\x7f"},
      {"Half \xc3", "Half \\xc3"},
      {"lone \xc3 then text", "lone \\xc3 then text"},
      {"lead then good \xc3\xc3\xa9", "lead then good \\xc3\xc3\xa9"},
      {"stray \x80\xbf", "stray \\x80\\xbf"},
      {"overlong \xc0\xaf \xe0\x80\xaf", "overlong \\xc0\\xaf \\xe0\\x80\\xaf"},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
      {"too big \xf4\x90\x80\x80 \xff", "too big \\xf4\\x90\\x80\\x80 \\xff"},
      {"cut \xe2\x82", "cut \\xe2\\x82"},
      {"nbsp \xc2\xa0 ok", "nbsp \xc2\xa0 ok"},
  };
  for (const auto& c : cases) {
    const std::string shown = VisibleText(c.raw);
    EXPECT_EQ(shown, c.shown) << c.raw;
    EXPECT_TRUE(pgptest::TerminalSafe(shown)) << shown;
  }
}

TEST(VisibleText, EveryControlByteIsEscaped) {
  for (int c = 0; c < 0x20; ++c) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02x", c);
    // The one-character string carries the zero byte too, which a C string would end at.
    EXPECT_EQ(VisibleText("a" + std::string(1, static_cast<char>(c)) + "b"),
              "a" + std::string(hex) + "b");
  }
  // Alone, no byte from 0x80 up is complete UTF-8.
  for (int c = 0x7f; c <= 0xff; ++c)
    EXPECT_TRUE(pgptest::TerminalSafe(VisibleText(std::string(1, static_cast<char>(c))))) << c;
}

TEST(VisibleText, StatusLineEscapesAreDecodedFirst) {
  // gpg writes '%' and controls as %XX in its status lines, and bytes above 0x7f as they are.
  EXPECT_EQ(VisibleStatusText("Alice Test <alice@example.org>"), "Alice Test <alice@example.org>");
  EXPECT_EQ(VisibleStatusText("100%25 Bob"), "100% Bob");
  // %1B must become ESC before escaping, or it would pass as plain text.
  EXPECT_EQ(VisibleStatusText("Evil %1B[2J\x9b \xc3 J\xc3\xb6s\xc3\xa9"),
            "Evil \\x1b[2J\\x9b \\xc3 J\xc3\xb6s\xc3\xa9");
  EXPECT_EQ(VisibleStatusText("cut %1"), "cut %1");
  EXPECT_EQ(VisibleStatusText("not hex %zz%"), "not hex %zz%");
}

}  // namespace
}  // namespace pgp
