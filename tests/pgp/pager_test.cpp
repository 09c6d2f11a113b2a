#include "pgp/system/pager.h"

#include <gtest/gtest.h>

namespace pgp {
namespace {

std::vector<std::string> Numbered(int n) {
  std::vector<std::string> v;
  for (int i = 1; i <= n; ++i) v.push_back("line " + std::to_string(i));
  return v;
}

TEST(Pager, SpaceShowsAScreenEnterALineQStops) {
  Pager p(Numbered(60), 24);
  auto first = p.Start();
  ASSERT_EQ(first.size(), 23u);  // the 24th row holds the prompt
  EXPECT_EQ(first.back(), "line 23");
  auto one = p.Press('\r');
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], "line 24");
  auto screen = p.Press(' ');
  ASSERT_EQ(screen.size(), 23u);
  EXPECT_EQ(screen.front(), "line 25");
  EXPECT_FALSE(p.Done());
  EXPECT_TRUE(p.Press('x').empty());  // other keys do nothing
  EXPECT_FALSE(p.Done());
  EXPECT_TRUE(p.Press('Q').empty());
  EXPECT_TRUE(p.Done());
}

TEST(Pager, EndsAtTheLastLine) {
  Pager p(Numbered(30), 24);
  p.Start();
  auto rest = p.Press(' ');
  ASSERT_EQ(rest.size(), 7u);
  EXPECT_EQ(rest.back(), "line 30");
  EXPECT_TRUE(p.Done());
}

TEST(Pager, ShortTextNeedsNoKey) {
  Pager p(Numbered(5), 24);
  EXPECT_EQ(p.Start().size(), 5u);
  EXPECT_TRUE(p.Done());
}

// A line without end is shown in lines of the bound as it comes, so the pager never holds more
// than one such line; every byte is shown, and lines up to the bound are left whole.
TEST(StreamPager, ALineLongerThanTheBoundIsBrokenThereAndNothingLost) {
  const size_t bound = StreamPager::kMaxLineBytes;
  std::string shown;
  StreamPager pager([&](const std::string& s) { shown += s; });
  std::string longLine;
  for (size_t i = 0; longLine.size() < 3 * bound + 1000; ++i) longLine += std::to_string(i % 10);
  const std::string exact(bound, 'x');
  const std::string input = "short\n" + longLine + "\n" + exact + "\nlast";
  // In uneven pieces, so that no line or bound falls on a piece's edge by luck.
  size_t at = 0, step = 1;
  bool earlyOutput = false;
  while (at < input.size()) {
    size_t n = std::min(step, input.size() - at);
    pager.Add(input.data() + at, n);
    at += n;
    step = step * 3 + 7;
    // Before the long line has ended, its first pieces are out.
    if (at > 6 + 2 * bound && at < 6 + longLine.size()) earlyOutput = shown.size() > bound;
  }
  pager.Finish();
  EXPECT_TRUE(earlyOutput);
  const std::string expected = "short\n" + longLine.substr(0, bound) + "\n" +
                               longLine.substr(bound, bound) + "\n" +
                               longLine.substr(2 * bound, bound) + "\n" +
                               longLine.substr(3 * bound) + "\n" + exact + "\nlast\n";
  EXPECT_EQ(shown.size(), expected.size());
  EXPECT_TRUE(shown == expected);
}

TEST(SplitLines, LastNewlineMakesNoEmptyLine) {
  EXPECT_EQ(SplitLines("a\n\nb\n"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(SplitLines("a"), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(SplitLines("").empty());
}

}  // namespace
}  // namespace pgp
