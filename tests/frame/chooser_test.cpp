// The chooser a second Tab opens: keys and the pointer move its highlight, Enter and a click take
// a name or open a folder, typing narrows it, Esc closes it and leaves the screen as it was.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "frame/completion.h"
#include "frame/forms.h"
#include "machine/answer.h"
#include "support/harness.h"

namespace cd {
namespace {

namespace fs = std::filesystem;

// A folder of names to choose from, the current folder while the test runs.
class ChooserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("cd-chooser-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "april");
    for (const char* f :
         {"alpha.txt", "apple.txt", "banana.txt", "april/inner.asc", "april/ivy.txt"})
      std::ofstream(dir_ / f) << "x";
    before_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(before_);
    fs::remove_all(dir_);
  }
  // The file name answered after `script`, the question asked on a fresh screen (row 1).
  std::string Answer(const std::string& script, test::Run* keep = nullptr) {
    test::Run local = test::MakeRun(script);
    test::Run &r = keep ? *keep = std::move(local), *keep : local;
    std::string answer = "(none)";
    test::Until(r, [&] { answer = AskFile(*r.shell, " Name of file ", AnswerKind::FileName); });
    return answer;
  }
  fs::path dir_, before_;
};

// "a" and two Tabs: the chooser lists alpha.txt, apple.txt and april/ (the first Tab adds
// nothing and rings).
const std::string kOpen = "type a\nkey Tab\nkey Tab\n";

TEST_F(ChooserTest, KeysMoveTakeOpenNarrowAndClose) {
  const struct {
    const char* keys;
    const char* answer;
  } cases[] = {
      {"key Enter", "alpha.txt"},  // the first name is highlighted
      {"key Down\nkey Enter", "apple.txt"},
      {"key Down\nkey Down\nkey Up\nkey Enter", "apple.txt"},
      {"key Up\nkey Enter", "alpha.txt"},  // no further than the first
      {"key End\nkey Down\nkey Home\nkey Down\nkey Enter", "apple.txt"},
      // A folder opens into its contents, ".." first; ".." goes back up.
      {"key End\nkey Enter\nkey Down\nkey Enter", "april/inner.asc"},
      {"key End\nkey Enter\nkey End\nkey Enter", "april/ivy.txt"},
      {"key End\nkey Enter\nkey Enter\nkey End\nkey Enter", "banana.txt"},
      // Typing narrows the list; what matches nothing is refused, Backspace widens it.
      {"type p\nkey Enter", "apple.txt"},
      {"type pr\nkey Enter\ntype i\nkey Enter", "april/inner.asc"},
      {"type z\nkey Down\nkey Enter", "apple.txt"},
      {"key Backspace\nkey End\nkey Enter", "banana.txt"},
      // Esc closes it, the answer as it was, wherever the list had gone.
      {"key Esc", "a"},
      {"key End\nkey Enter\ntype i\nkey Esc", "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    EXPECT_EQ(Answer(kOpen + c.keys + "\nkey Enter\n"), c.answer);
  }
}

TEST_F(ChooserTest, EscRestoresTheScreenExactly) {
  test::Run r;
  const fs::path shots = dir_ / "shots";
  fs::create_directories(shots);
  const std::string s = shots.string() + "/";
  EXPECT_EQ(Answer("type a\nkey Tab\nshot " + s + "before.png\nkey Tab\nshot " + s +
                       "open.png\nkey End\nkey Enter\ntype i\nshot " + s +
                       "inside.png\nkey Esc\nshot " + s + "after.png\nkey Enter\n",
                   &r),
            "a");
  auto bytes = [&](const char* name) {
    std::ifstream in(shots / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  ASSERT_FALSE(bytes("before.png").empty());
  EXPECT_NE(bytes("open.png"), bytes("before.png"));
  EXPECT_NE(bytes("inside.png"), bytes("open.png"));
  EXPECT_EQ(bytes("after.png"), bytes("before.png"));
}

// One name a row, the highlight in the screen's colours swapped; the folder's part is left out.
TEST_F(ChooserTest, OneNameARowTheHighlightInverted) {
  test::Run r;
  Answer(kOpen, &r);  // the script ends with the chooser open
  EXPECT_EQ(r.Row(1).substr(0, 16), " Name of file ? ");
  EXPECT_EQ(r.Row(3).substr(2, 10), "alpha.txt ");
  EXPECT_EQ(r.Row(4).substr(2, 10), "apple.txt ");
  EXPECT_EQ(r.Row(5).substr(2, 10), "april/    ");
  EXPECT_EQ(r.Row(6).find_first_not_of(' '), std::string::npos);
  const Screen& screen = r.machine->screen();
  EXPECT_EQ(screen.CellAt(3, 3).bg, screen.Foreground());
  EXPECT_EQ(screen.CellAt(4, 3).fg, screen.Foreground());
  EXPECT_NE(screen.CellAt(4, 3).bg, screen.Foreground());
}

// A click on a name takes it; on a folder it moves the highlight there, and a second click
// opens it. Names are drawn from row 3 (the answer on row 1), column 3 on.
TEST_F(ChooserTest, AClickTakesANameADoubleClickOpensAFolder) {
  auto at = [](int row) { return "click 80 " + std::to_string((row - 1) * 14 + 7) + "\n"; };
  const struct {
    std::string events;
    const char* answer;
  } cases[] = {
      {at(4), "apple.txt"},
      {at(5) + "key Enter\n" + at(4), "april/inner.asc"},     // a click, then Enter opens it
      {at(5) + at(5) + at(5), "april/ivy.txt"},               // opened: the third is on ivy.txt
      {at(5) + at(5) + at(3) + at(3) + at(7), "banana.txt"},  // "..": back up
      {at(5) + "key Esc\n", "a"},
      {at(12) + "key Down\nkey Enter\n", "apple.txt"},  // below the list: nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.events);
    EXPECT_EQ(Answer(kOpen + c.events + "key Enter\n"), c.answer);
  }
}

// Many names: the list shows a page and scrolls with the highlight; PgUp and PgDn go a page.
TEST_F(ChooserTest, ManyNamesScrollAPageAtATime) {
  for (int i = 0; i < 60; ++i) std::ofstream(dir_ / ("n" + std::to_string(100 + i))) << "x";
  // On row 1 the panel has rows 2 to 24: its edges and 21 names.
  const struct {
    const char* keys;
    const char* answer;
  } cases[] = {
      {"key PgDn\nkey Enter", "n121"},
      {"key PgDn\nkey PgDn\nkey PgUp\nkey Enter", "n121"},
      {"key End\nkey PgUp\nkey Enter", "n138"},
      {"key End\nkey Enter", "n159"},
      {"key PgDn\nkey PgDn\nkey PgDn\nkey Enter", "n159"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    EXPECT_EQ(Answer(std::string("type n\nkey Tab\nkey Tab\n") + c.keys + "\nkey Enter\n"),
              c.answer);
  }
  test::Run r;
  Answer("type n\nkey Tab\nkey Tab\nkey End\nkey Up\n", &r);
  // The last page: n139 to n159, the highlight on n158, and a mark for more above.
  // (Row counts bytes, and the arrow is three of them: the rows are read from the dump's lines.)
  std::vector<std::string> rows;
  for (std::istringstream dump(r.Dump()); rows.emplace_back(), std::getline(dump, rows.back());) {
  }
  ASSERT_GE(rows.size(), 23u);
  EXPECT_EQ(rows[2].substr(2, 4), "n139");
  EXPECT_EQ(rows[22].substr(2, 4), "n159") << r.Dump();
  EXPECT_EQ(r.machine->screen().CellAt(22, 3).bg, r.machine->screen().Foreground());
  EXPECT_EQ(r.machine->screen().CellAt(3, 78).ch, U'\u2191');
  EXPECT_NE(r.machine->screen().CellAt(23, 78).ch, U'\u2193');
}

// User ids: one key a row, the whole user id with the key's ID beside it; typing narrows and
// Enter takes what finds the key.
TEST_F(ChooserTest, UserIdsWithTheirKeyIds) {
  std::ofstream(dir_ / "listing")
      << "Key ring: default\n"
         "Type Bits KeyID            Created    User ID\n"
         "pub  255 0123456789ABCDEF 2024-01-02 Alice Example <alice@example.org>\n"
         "pub  255 9C4AA6E27F701D9E 2024-01-02 Bell\\x07Man <bell@example.org>\n"
         "pub  255 EEEEEEEEEEEEEEEE 2024-01-02 Fred Flintstone <fred@example.org>\n"
         "pub  255 EEEEEEEEEEEEEEE0 2024-01-02 Freda Smith, Jr. <freda@example.org>\n"
         "4 key(s) examined.\n";
  const char* path = std::getenv("PATH");
  const std::string oldPath = path ? path : "/usr/bin:/bin";
  setenv("PATH", (std::string(CIPHERDESK_FAKE_BIN_DIR) + ":" + oldPath).c_str(), 1);
  setenv("FAKE_PGP_LISTING", (dir_ / "listing").c_str(), 1);
  auto ask = [](test::Run& r) {
    std::string answer = "(none)";
    test::Until(r, [&] { answer = AskUserId(*r.shell, " Their user identification is ?"); });
    return answer;
  };
  {
    // The question's line is row 1, the answer row 2: the names from row 4.
    auto r = test::MakeRun("key Tab\nkey Tab\n");
    ask(r);
    const std::string row = r.Row(4);
    EXPECT_EQ(row.substr(2, 33), "Alice Example <alice@example.org>") << r.Dump();
    EXPECT_EQ(row.substr(60, 16), "0123456789ABCDEF") << r.Dump();
    EXPECT_EQ(r.Row(7).substr(60, 16), "EEEEEEEEEEEEEEE0") << r.Dump();
  }
  const struct {
    const char* keys;
    const char* answer;
  } cases[] = {
      {"type fre\nkey Down\nkey Enter", "Freda Smith, Jr. <freda@example.org>"},
      {"type b\nkey Enter", "0x9C4AA6E27F701D9E"},
      {"key End\nkey Enter", "Freda Smith, Jr. <freda@example.org>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    auto r = test::MakeRun(std::string("key Tab\nkey Tab\n") + c.keys + "\nkey Enter\n");
    EXPECT_EQ(ask(r), c.answer) << r.message;
  }
  setenv("PATH", oldPath.c_str(), 1);
  unsetenv("FAKE_PGP_LISTING");
}

// ".." from the current folder goes to the one above it, and on up.
TEST_F(ChooserTest, UpFromTheCurrentFolder) {
  fs::current_path(dir_ / "april");
  const struct {
    const char* keys;
    const char* answer;
  } cases[] = {
      {"key Enter", "inner.asc"},
      {"key Backspace\nkey Enter\nkey End\nkey Enter", "../banana.txt"},
      {"key Backspace\nkey Enter\nkey End\nkey Up\nkey Enter\nkey End\nkey Enter",
       "../april/ivy.txt"},
      {"key Backspace\nkey Enter\nkey Enter\nkey Esc", "i"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    EXPECT_EQ(Answer(std::string("type i\nkey Tab\nkey Tab\n") + c.keys + "\nkey Enter\n"),
              c.answer);
  }
}

// Ctrl+C in the chooser stops the program as it does at the answer: the list goes first, so the
// stop's lines are on the form, not on the panel.
TEST_F(ChooserTest, CtrlCStopsFromTheChooser) {
  test::Run r;
  Answer(kOpen + "key Down\nkey Ctrl+C\nkey Enter\n", &r);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.message, "*Break*");
  EXPECT_EQ(r.Dump().find("alpha.txt"), std::string::npos) << r.Dump();
  EXPECT_NE(r.Dump().find("Hit any key to return to system"), std::string::npos) << r.Dump();
}

// Keys given in advance, and the wheel turned at the moments the script says.
class WheelHost final : public AnswerHost {
 public:
  // A key, or (empty) the wheel turned `notches` over the list.
  struct Step {
    std::string key;
    int notches = 0;
  };
  explicit WheelHost(std::vector<Step> steps) : steps_(std::move(steps)) {}
  AnswerReader* answer = nullptr;
  std::string AnswerKey() override {
    const Step& s = steps_.at(next_++);
    if (s.key.empty()) answer->Pointer(5, 10, 0, s.notches, 0);
    return s.key;
  }
  int DoubleClickMs() override { return 0; }
  void Bell() override {}
  [[noreturn]] void Break() override { throw ProgramEnd{1, "break"}; }

 private:
  std::vector<Step> steps_;
  size_t next_ = 0;
};

// The wheel moves the highlight three rows a notch, towards the user down the list.
TEST_F(ChooserTest, TheWheelMovesTheHighlight) {
  for (int i = 0; i < 20; ++i) std::ofstream(dir_ / ("n" + std::to_string(100 + i))) << "x";
  const struct {
    std::vector<int> notches;
    const char* answer;
  } cases[] = {
      {{-1}, "n103"},
      {{-1, -1, 1}, "n103"},
      {{1}, "n100"},
      {{-5, -5}, "n119"},  // no further than the last
  };
  const AnswerHelp help{.kind = AnswerKind::FileName, .complete = CompleteFileName};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.notches));
    std::vector<WheelHost::Step> steps = {{"n"}, {"\t"}, {"\t"}};
    for (int n : c.notches) steps.push_back({"", n});
    steps.push_back({"\r"});
    steps.push_back({"\r"});
    Screen screen;
    WheelHost host(steps);
    AnswerReader answer(screen, host);
    host.answer = &answer;
    EXPECT_EQ(answer.Read(" Name of file ", true, true, help), c.answer);
  }
}

}  // namespace
}  // namespace cd
