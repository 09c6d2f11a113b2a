// The Encryption menu through the built program on the headless display, with the stand-in
// tool first on PATH: the arguments each form's command line hands to the tool, and the pointer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/program.h"
#include "support/screens.h"
#include "support/script.h"

namespace {

using namespace cd::test;
using Args = std::vector<std::string>;

class EncryptionRun : public StandInTest {
 protected:
  // Runs `events` after the title pause and the mode pause (or the mouse search).
  Result Go(const std::string& events, Args args) { return RunWithStandIn(events, args); }
};

TEST_F(EncryptionRun, EachFormsLineReachesTheToolAsArguments) {
  struct Case {
    const char* key;  // the form's hotkey
    Args answers;
    Args toolArgs;
  } cases[] = {
      {"1", {"letter.txt", "Alice Smith", "", "y", "y"}, {"-ema", "letter.txt", "Alice Smith"}},
      {"1", {"f", "", "no", "n", "NO"}, {"-e", "f", ""}},
      {"1", {"", R"("")", "yes", "", ""}, {"-ew", "", ""}},  // an empty file name, an empty id
      {"2",
       {"report.txt", "Alice", "Bob Jones", "s", "y", "", ""},
       {"-ew", "report.txt", "Alice", "Bob Jones"}},
      {"2", {"f", "s", "stop", "", "S", "", "", "x"}, {"-ea", "f", "s", "stop", ""}},
      {"3", {"memo.txt", "Carol"}, {"-s", "memo.txt", "-u", "Carol"}},
      {"3", {"memo.txt", "  "}, {"-s", "memo.txt"}},
      {"4", {"memo.txt", "", "y"}, {"-esa", "memo.txt"}},
      {"4", {"memo.txt", "Carol Jones", "no"}, {"-es", "memo.txt", "-u", "Carol Jones"}},
      {"5", {"notes.txt"}, {"-c", "notes.txt"}},
      {"6", {"setup.exe", "Carol Jones"}, {"-sb", "setup.exe", "-u", "Carol Jones"}},
      {"6", {"", "n"}, {"-sb", "", "-u", "n"}},
  };
  for (const Case& c : cases) {
    const std::string events = std::string("key e\nkey ") + c.key + "\n" + Lines(c.answers);
    SCOPED_TRACE(events);
    std::filesystem::remove(dir_ / "args");
    Result r = Go(events + "key Space\nkey x\n", {"-M"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<Args> runs = ToolRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], c.toolArgs);
  }
}

TEST_F(EncryptionRun, MouseModeRunsTheSameLinesAndComesBack) {
  // Form 1 (pointer kept), then form 2 (pointer hidden), then Exit.
  Result r =
      Go("click 300 76\n"
         "click 150 76\n" +
             Lines({"letter.txt", "Alice Smith", "", "y", "y"}) +
             "key a\n"
             "click 150 116\n" +
             Lines({"report.txt", "Alice", "Bob Jones", "s", "y", "", ""}) +
             "key a\n"
             "text menu.txt\n"
             "click 580 30\n",
         {});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<Args> runs = ToolRuns();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], (Args{"-ema", "letter.txt", "Alice Smith"}));
  EXPECT_EQ(runs[1], (Args{"-ew", "report.txt", "Alice", "Bob Jones"}));
  EXPECT_SCREEN("encryption_menu", ReadFile(dir_ / "menu.txt"));
}

TEST_F(EncryptionRun, ThePointerStaysDrawnThroughFormOneAndItsCommandOnly) {
  struct Case {
    int y;  // of the click on the numbered button
    const char* heading;
    Args answers;
    bool arrow;
  } cases[] = {{76, "Encrypt message to single person", {"f", "Bob", "", "", ""}, true},
               {116, "Encrypt message to several people", {"f", "A", "s", "", "", ""}, false},
               {240, "Single-key encryption of a message or file", {"f"}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heading);
    // The pointer stays where the click was: over a part of the form screen that holds no text
    // yet when the form waits for its first answer, and over the black run screen below the
    // tool's one line of output.
    const std::string y = std::to_string(c.y);
    Result r = Go("click 300 76\nclick 150 " + y + "\nshot form.png\ntext form.txt\n" +
                      Lines(c.answers) + "shot run.png\nkey a\nclick 580 30\n",
                  {});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> rows = Rows(dir_ / "form.txt");
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_NE(rows[0].find(c.heading), std::string::npos);
    const Image form = ReadPng(dir_ / "form.png"), run = ReadPng(dir_ / "run.png");
    ASSERT_EQ(form.w, 640);
    ASSERT_EQ(run.w, 640);
    // The arrow's tip is black and the pixel inside its outline white.
    EXPECT_EQ(form.At(150, c.y), c.arrow ? 0x000000u : 0xAAAAAAu) << "grey form screen";
    EXPECT_EQ(form.At(151, c.y + 2), c.arrow ? 0xFFFFFFu : 0xAAAAAAu);
    EXPECT_EQ(run.At(151, c.y + 2), c.arrow ? 0xFFFFFFu : 0x000000u) << "black run screen";
  }
}

}  // namespace
