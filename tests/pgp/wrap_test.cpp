// Breaking our lines between words at the terminal's width.
#include "pgp/system/wrap.h"

#include <gtest/gtest.h>

namespace {

// Checks pgp::WrapWords against exact expected text, so where a break falls, which blanks go and
// how far a line hangs are all pinned. A table drives the general rules and also measures each
// resulting line with pgp::DisplayWidth; a second test passes an explicit hang.
TEST(WrapWords, BreaksBetweenWordsOnly) {
  struct Case {
    const char* name;
    std::string text;
    // Counted in characters, not bytes; 0 means no limit, so the text must come back unchanged.
    size_t width;
    std::string wrapped;
  } cases[] = {
      {"fits", "Good signature.", 15, "Good signature."},
      {"no terminal", std::string(100, 'x'), 0, std::string(100, 'x')},
      {"between words", "one two three", 8, "one two\nthree"},
      {"key ID kept whole",
       "Good signature from user \"A <a@x>\" (key ID 0123456789ABCDEF, made 2026-12-25).", 50,
       "Good signature from user \"A <a@x>\" (key ID\n0123456789ABCDEF, made 2026-12-25)."},
      {"word longer than a line is cut", "see abcdefghijkl now", 5, "see\nabcde\nfghij\nkl\nnow"},
      {"each line on its own", "aaa bbb\nccc ddd", 4, "aaa\nbbb\nccc\nddd"},
      {"ending newline kept", "aaa bbb\n", 4, "aaa\nbbb\n"},
      {"prompt keeps its blank", "Overwrite (y/N)? ", 16, "Overwrite\n(y/N)? "},
      {"inner blanks kept on a line", "For example:  Jane Q. Sample", 20,
       "For example:  Jane\nQ. Sample"},
      {"leading blanks hang", "    alpha beta gamma", 15, "    alpha beta\n    gamma"},
      {"too deep a hang is dropped", "          alpha beta", 16, "          alpha\nbeta"},
      {"UTF-8 counts by character", "J\xc3\xb6rg M\xc3\xbcller", 11, "J\xc3\xb6rg M\xc3\xbcller"},
      {"revoked mark kept whole", "pub 1024 A Alice Example  *** KEY REVOKED ***", 40,
       "pub 1024 A Alice Example\n*** KEY REVOKED ***"},
      {"revoked mark whole with what follows it", "Alice  *** KEY REVOKED ***.", 20,
       "Alice\n*** KEY REVOKED ***."},
      {"a line of text about revoked keys still breaks", "*** KEY was REVOKED ***", 12,
       "*** KEY was\nREVOKED ***"},
      {"UTF-8 never cut inside", "\xc3\xa9\xc3\xa9\xc3\xa9", 2, "\xc3\xa9\xc3\xa9\n\xc3\xa9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = pgp::WrapWords(c.text, c.width);
    EXPECT_EQ(got, c.wrapped);
    // With no limit there is nothing to measure against: the 100-character line would fail a check
    // for at most 0.
    if (c.width == 0) continue;
    size_t start = 0;
    for (;;) {
      size_t nl = got.find('\n', start);
      // On the last line nl is npos, so the count is huge and substr stops at the end of the text.
      // After an ending newline this measures an empty piece.
      EXPECT_LE(pgp::DisplayWidth(got.substr(start, nl - start)), c.width) << got;
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
  }
}

TEST(WrapWords, GivenHangAlignsAColumn) {
  // A key listing's user ID goes on under itself.
  EXPECT_EQ(pgp::WrapWords("pub  255 KEY Alice Example <alice@example.org>", 32, 13),
            "pub  255 KEY Alice Example\n             <alice@example.org>");
  // The first line takes 46 columns. Two blanks and "*** KEY" would reach 55 and fit in 56, so
  // this shows the mark moving down whole instead of being split.
  EXPECT_EQ(
      pgp::WrapWords("pub  255 KEY Alice Example <alice@example.org>  *** KEY REVOKED ***", 56, 13),
      "pub  255 KEY Alice Example <alice@example.org>\n             *** KEY REVOKED ***");
}

}  // namespace
