// The built program end to end: environment, script, screenshot, text dump, exit status.
#include <gtest/gtest.h>

#include "support/program.h"

namespace {

using cd::test::Image;
using cd::test::ReadPng;
using cd::test::Result;
namespace fs = std::filesystem;

Result RunProgram(const fs::path& dir, const std::string& script, std::vector<std::string> args,
                  std::vector<std::string> env) {
  return cd::test::RunProgram(CIPHERDESK_BINARY, dir, script, std::move(args), std::move(env));
}

class Binary : public cd::test::ScratchTest {};

TEST_F(Binary, KeyboardRunShotTextAndExit) {
  Result r = RunProgram(dir_,
                        "# title, then the mode message\n"
                        "shot title.png\n\nmouse 0 0 0\n"
                        "shot menu.png\ntext menu.txt\nkey x\n",
                        {"-M"}, {"CIPHERDESK_DISPLAY=headless"});
  ASSERT_EQ(r.status, 0) << r.err;
  Image menu = ReadPng(dir_ / "menu.png");
  ASSERT_EQ(menu.w, 640);
  ASSERT_EQ(menu.h, 350);
  EXPECT_EQ(menu.At(222, 62), 0xFFFFFFu);  // Encryption: highlight
  EXPECT_EQ(menu.At(300, 90), 0x555555u);  // shadow
  EXPECT_EQ(menu.At(230, 70), 0xAAAAAAu);  // face
  EXPECT_EQ(menu.At(5, 200), 0xAAAAAAu);   // background, light grey
  EXPECT_EQ(menu.At(372, 62), 0x555555u);  // the upper-right corner is dark
  Image title = ReadPng(dir_ / "title.png");
  ASSERT_EQ(title.w, 640);
  bool blueText = false;  // the title line on row 8 is blue on light grey
  for (int y = 98; y < 112; ++y)
    for (int x = 200; x < 400; ++x) blueText |= title.At(x, y) == 0x0000AA;
  EXPECT_TRUE(blueText);

  std::ifstream t(dir_ / "menu.txt");
  std::vector<std::string> rows;
  for (std::string line; std::getline(t, line);) rows.push_back(line);
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_EQ(rows[0],
            "                         Pretty Good Privacy 2.3                                ");
  EXPECT_EQ(rows[13].substr(29, 16), " Key Management ");
  for (auto& row : rows) EXPECT_EQ(row.size(), 80u);
}

TEST_F(Binary, MouseShotShowsThePointerInTheMiddle) {
  Result r = RunProgram(dir_, "mouse 0 0 0\nmouse 0 0 0\nshot m.png\nclick 300 240\n", {},
                        {"CIPHERDESK_DISPLAY=headless"});
  ASSERT_EQ(r.status, 0) << r.err;
  Image m = ReadPng(dir_ / "m.png");
  ASSERT_EQ(m.w, 640);
  EXPECT_EQ(m.At(320, 176), 0x000000u) << "arrow outline below its tip";
  EXPECT_EQ(m.At(321, 178), 0xFFFFFFu) << "arrow fill";
}

TEST_F(Binary, ExitStatusesOfTheScriptContract) {
  struct Case {
    const char* script;
    int status;
    const char* says;
  } cases[] = {
      {"", 3, "script used up"},
      {"key a\nbogus line\n", 2, "script.txt:2"},
      {"tool hi\n", 4, "script.txt:1"},
  };
  for (auto& c : cases) {
    Result r = RunProgram(dir_, c.script, {"-M"}, {"CIPHERDESK_DISPLAY=headless"});
    EXPECT_EQ(r.status, c.status) << c.script;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  Result missing = RunProgram(
      dir_, "", {}, {"CIPHERDESK_DISPLAY=headless", "CIPHERDESK_SCRIPT=/nonexistent/script"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("/nonexistent/script"), std::string::npos);
}

// The tests' fault hook lives in their own build of the program: the shipped one ignores it.
TEST_F(Binary, TheShippedProgramHasNoFaultHook) {
  Result r = RunProgram(dir_, "mouse 0 0 0\nkey x\n", {"-M"},
                        {"CIPHERDESK_DISPLAY=headless", "CIPHERDESK_TEST_FAULT=11"});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Binary, NoDisplaySaysSoAndFails) {
  Result r = RunProgram(dir_, "", {}, {});  // standard input is /dev/null, no DISPLAY
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("no display"), std::string::npos) << "status " << r.status << ": " << r.err;
}

}  // namespace

namespace {

TEST_F(Binary, HelpAndVersionOnlyAsTheWholeTail) {
  Result help = RunProgram(dir_, "", {"--help"}, {});
  EXPECT_EQ(help.status, 0);
  Result version = RunProgram(dir_, "", {"--version"}, {});
  EXPECT_EQ(version.status, 0);
  // With anything else beside it, it is the shell's own command tail: the shell starts.
  Result tail = RunProgram(dir_, "", {"--help", "x"}, {"CIPHERDESK_DISPLAY=headless"});
  EXPECT_EQ(tail.status, 3) << tail.err;
  Result h = RunProgram(dir_, "", {"-h"}, {"CIPHERDESK_DISPLAY=window", "DISPLAY="});
  EXPECT_EQ(h.status, 0) << h.err;
  EXPECT_EQ(h.err, "");
}

// An unknown long option gets one line and status 2 before any display is opened (the window
// display here would fail with status 1 for want of a display server).
TEST_F(Binary, UnknownLongOptionIsOneLineAndStatusTwo) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--bogus"}, {"-M", "--mouse=none", "x"}}) {
    Result r =
        RunProgram(dir_, "", args, {"CIPHERDESK_DISPLAY=window", "DISPLAY=", "WAYLAND_DISPLAY="});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, "cipherdesk: unknown option '" + args[args.size() > 1 ? 1 : 0] +
                         "'; see 'cipherdesk --help'\n");
  }
  // Other words stay the command tail.
  Result tail = RunProgram(dir_, "", {"-x", "--"}, {"CIPHERDESK_DISPLAY=headless"});
  EXPECT_EQ(tail.status, 3) << tail.err;
}

}  // namespace
