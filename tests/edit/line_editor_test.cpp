// The editing both programs share: each edit on a line and its mark, the bound, and history.
#include "edit/line_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "edit/utf8.h"

namespace cd {
namespace {

// Text typed, or an edit made.
using Step = std::variant<std::string, Edit>;

// One row of the table: the steps run in order on an empty line, then the line (as UTF-8) and the
// mark are compared.
struct EditCase {
  const char* what;
  std::vector<Step> steps;
  std::string line;
  // How many characters stand before the mark: "abc" puts it at 3, two Lefts at 1, and typing X
  // there moves it on to 2.
  size_t mark;
};

class Edits : public testing::TestWithParam<EditCase> {};

TEST_P(Edits, LeaveTheLineAndTheMark) {
  const EditCase& c = GetParam();
  LineEditor ed(kMaxAnswer);
  // Left empty, since no row of the table uses Earlier or Later; Apply still needs a Recall to be
  // given.
  std::vector<std::u32string> history;
  Recall recall(history);
  for (const Step& s : c.steps) {
    // Text goes in a character at a time through Type, so overwrite mode and the mark act on it as
    // they would on single keys.
    if (const std::string* text = std::get_if<std::string>(&s))
      for (char32_t ch : DecodeUtf8(*text)) ed.Type(ch);
    else
      Apply(ed, recall, std::get<Edit>(s));
  }
  EXPECT_EQ(EncodeUtf8(ed.Line()), c.line);
  EXPECT_EQ(ed.Mark(), c.mark);
}

// Two rows traced: killing the word before "foo bar  " takes the end blanks along with "bar" and
// leaves "foo " with the mark at 4; in "my.file" word left goes from 7 to 3, just after the dot,
// while word right goes from 0 to 2, just before it.
INSTANTIATE_TEST_SUITE_P(
    Table, Edits,
    testing::Values(
        EditCase{"left twice, then a character", {"abc", Edit::Left, Edit::Left, "X"}, "aXbc", 2},
        EditCase{"left at the start stays", {"ab", Edit::Home, Edit::Left, "_"}, "_ab", 1},
        EditCase{"right at the end stays", {"ab", Edit::Right, "!"}, "ab!", 3},
        EditCase{"home and end", {"bc", Edit::Home, "a", Edit::End, "d"}, "abcd", 4},
        EditCase{"delete under the mark", {"abc", Edit::Home, Edit::Delete}, "bc", 0},
        EditCase{"delete at the end does nothing", {"abc", Edit::Delete}, "abc", 3},
        EditCase{"backspace before the mark", {"abc", Edit::Left, Edit::Backspace}, "ac", 1},
        EditCase{"kill to the end", {"abcd", Edit::Left, Edit::Left, Edit::KillToEnd}, "ab", 2},
        EditCase{"kill to the start", {"abcd", Edit::Left, Edit::KillToStart}, "d", 0},
        EditCase{"kill the word before", {"foo bar  ", Edit::KillWordBefore}, "foo ", 4},
        EditCase{"word left stops at a name's parts", {"my.file", Edit::WordLeft}, "my.file", 3},
        EditCase{"word right", {"my.file", Edit::Home, Edit::WordRight}, "my.file", 2},
        EditCase{"overwrite", {"abc", Edit::Home, Edit::ToggleOverwrite, "XY"}, "XYc", 2},
        EditCase{"overwrite at the end inserts", {"ab", Edit::ToggleOverwrite, "c"}, "abc", 3},
        EditCase{"clear", {"abc", Edit::Left, Edit::Clear}, "", 0},
        EditCase{
            "characters beyond ASCII", {"Jos", "\xc3\xa9", Edit::Left, "_"}, "Jos_\xc3\xa9", 4}),
    [](const testing::TestParamInfo<EditCase>& param) {
      // A gtest parameter name may hold just letters, digits and underscores, so anything else in
      // the description becomes an underscore.
      std::string name;
      for (const char* p = param.param.what; *p; ++p)
        name += std::isalnum((unsigned char)*p) ? *p : '_';
      return name;
    });

TEST(Bound, TheLineHoldsNoMoreThanItsLength) {
  LineEditor ed(kMaxAnswer);
  size_t typed = 0;
  // Type returns whether the character was taken, so adding up the results counts those that went
  // in. The 300 tries must be no fewer than kMaxAnswer for the check below to hold.
  for (int i = 0; i < 300; ++i) typed += ed.Type(U'a');
  EXPECT_EQ(typed, kMaxAnswer);
  EXPECT_EQ(ed.Line().size(), kMaxAnswer);
  ed.Home();
  EXPECT_FALSE(ed.Type(U'b')) << "a full line takes nothing more, at any mark";
  // SetLine cuts a text that is too long down to the bound, whereas ReplaceBeforeMark below
  // refuses one outright and returns false.
  ed.SetLine(std::u32string(400, U'c'));
  EXPECT_EQ(ed.Line().size(), kMaxAnswer);
  EXPECT_FALSE(ed.ReplaceBeforeMark(0, std::u32string(kMaxAnswer + 1, U'd')));
}

TEST(History, UpAndDownKeepTheLineTyped) {
  const std::vector<std::u32string> history = {U"one", U"two"};
  LineEditor ed(kMaxAnswer);
  Recall recall(history);
  ed.Type(U'x');
  EXPECT_TRUE(Apply(ed, recall, Edit::Earlier));
  EXPECT_EQ(ed.Line(), U"two");
  EXPECT_TRUE(Apply(ed, recall, Edit::Earlier));
  EXPECT_EQ(ed.Line(), U"one");
  // The refused step leaves the place in history at "one", which is why two Laters are needed:
  // first to "two", then to the typed "x".
  EXPECT_FALSE(Apply(ed, recall, Edit::Earlier)) << "nothing earlier";
  EXPECT_TRUE(Apply(ed, recall, Edit::Later));
  EXPECT_TRUE(Apply(ed, recall, Edit::Later));
  EXPECT_EQ(ed.Line(), U"x") << "the line being typed comes back";
  EXPECT_EQ(ed.Mark(), 1u);
  EXPECT_FALSE(Apply(ed, recall, Edit::Later));
}

TEST(History, KeepsLinesWithSomethingInThemOnceInARowAndAtMostItsLength) {
  std::vector<std::u32string> history;
  Remember(history, U"  \t");
  Remember(history, U"a");
  Remember(history, U"a");
  EXPECT_EQ(history, std::vector<std::u32string>{U"a"});
  // Neighbouring digits differ, so none is dropped as a repeat and the loop overfills the history
  // by at least five. The last digit being at the back shows that the oldest lines are the ones to
  // go.
  for (size_t i = 0; i < kMaxHistory + 5; ++i) Remember(history, std::u32string(1, U'0' + i % 10));
  EXPECT_EQ(history.size(), kMaxHistory);
  EXPECT_EQ(history.back(), std::u32string(1, U'0' + (kMaxHistory + 4) % 10));
}

TEST(ControlKeys, EditTheSameWayEverywhere) {
  // Both 0x08 and 0x7F erase, as terminals differ in what Backspace sends. A control character
  // with no edit (0x02) and a plain letter both give nullopt.
  const std::pair<char32_t, std::optional<Edit>> table[] = {
      {U'\b', Edit::Backspace},     {0x7F, Edit::Backspace},
      {0x01, Edit::Home},           {0x05, Edit::End},
      {0x0B, Edit::KillToEnd},      {0x15, Edit::KillToStart},
      {0x17, Edit::KillWordBefore}, {0x02, std::nullopt},
      {U'a', std::nullopt},
  };
  for (const auto& [c, e] : table) EXPECT_EQ(ControlEdit(c), e) << int(c);
  for (char32_t c : {char32_t(0), char32_t(0x1B), char32_t(0x7F), char32_t(0x85)})
    EXPECT_TRUE(IsControl(c)) << int(c);
  // These sit at the edges: the blank just after the first control block, the tilde just before
  // 0x7F, and 0xA0 just after the second block, which ends at 0x9F.
  for (char32_t c : {U' ', U'~', char32_t(0xA0), char32_t(0xE9)}) EXPECT_FALSE(IsControl(c));
}

}  // namespace
}  // namespace cd
