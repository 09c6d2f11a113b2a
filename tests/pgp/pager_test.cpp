#include "pager.h"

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

TEST(SplitLines, LastNewlineMakesNoEmptyLine) {
  EXPECT_EQ(SplitLines("a\n\nb\n"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(SplitLines("a"), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(SplitLines("").empty());
}

}  // namespace
}  // namespace pgp
