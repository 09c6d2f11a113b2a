// Forms through the built program to the stand-in tool: what the tool receives, and the run
// screen it leaves behind.
#include <gtest/gtest.h>

#include "support/program.h"

#include <csignal>
#include <cerrno>

namespace {

using namespace cd::test;

class Run : public StandInTest {
 protected:
  // The default "-M" serves the keyboard scripts; the mouse test passes an empty list instead.
  Result Go(const std::string& events, std::vector<std::string> args = {"-M"}) {
    return RunWithStandIn(events, std::move(args));
  }
};

using Args = std::vector<std::string>;

// A yes to the second question adds -m and ends the form. Otherwise an output name is asked for,
// and an empty answer leaves out -o. Quotation marks do not hold a name together: "my letter,
// v2.pgp" arrives as three arguments, without the marks.
TEST_F(Run, DecryptionCommandLinesReachTheToolAsArguments) {
  struct Case {
    const char* events;
    Args args;
  } cases[] = {
      {"key 1\nline letter.pgp\nline y\n", {"-m", "letter.pgp"}},
      {"key 1\nline letter.pgp\nline\nline\n", {"letter.pgp"}},
      {"key 1\nline letter.pgp\nline no\nline letter.txt\n", {"letter.pgp", "-o", "letter.txt"}},
      {"key 1\nline \"my letter, v2.pgp\"\nline\nline\n", {"my", "letter,", "v2.pgp"}},
      {"key 1\nline\nline yes\n", {"-m"}},
      {"key 2\nline signed.pgp\n", {"-b", "signed.pgp"}},
  };
  for (const Case& c : cases) {
    // The cases share one directory, so the previous record must go for the count of one run to
    // hold.
    std::filesystem::remove(dir_ / "args");
    Result r = Go(std::string("key d\n") + c.events + "key Space\nkey x\n");
    EXPECT_EQ(r.status, 0) << c.events << r.err;
    auto runs = ToolRuns();
    ASSERT_EQ(runs.size(), 1u) << c.events;
    EXPECT_EQ(runs[0], c.args) << c.events;
  }
}

TEST_F(Run, ShellCharactersReachTheToolAsLiteralText) {
  Result r = Go("key d\nkey 1\nline a;touch pwned|$(touch p2)`touch p3`>out*~\nline y\n"
                "key Space\nkey x\n");
  EXPECT_EQ(r.status, 0) << r.err;
  auto runs = ToolRuns();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], (Args{"-m", "a;touch", "pwned|$(touch", "p2)`touch", "p3`>out*~"}));
  // The embedded touch commands would create pwned, p2 and p3 if a shell interpreted the line.
  for (const char* f : {"pwned", "p2", "p3", "out"})
    EXPECT_FALSE(std::filesystem::exists(dir_ / f)) << f;
}

TEST_F(Run, TheToolsOutputStaysUnderThePromptUntilAKey) {
  Result r = Go("key d\nkey 2\nline signed.pgp\ntext run.txt\nshot run.png\nkey F5\n"
                "text menu.txt\nkey x\n");
  ASSERT_EQ(r.status, 0) << r.err;
  auto rows = Rows(dir_ / "run.txt");
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_EQ(Trimmed(rows[0]), "fake pgp: 2 arguments");
  EXPECT_EQ(Trimmed(rows[23]), "<Press any key to continue>");
  Image run = ReadPng(dir_ / "run.png");
  // ReadPng gives an empty image on failure and At does not check its index, so the width is
  // asserted before a pixel is read.
  ASSERT_EQ(run.w, 640);
  EXPECT_EQ(run.At(600, 200), 0x000000u) << "light grey on black while the command shows";
  // A key without a character ends the wait too; the menu comes back.
  auto menu = Rows(dir_ / "menu.txt");
  ASSERT_EQ(menu.size(), 25u);
  EXPECT_NE(menu[5].find("Decrypt message or text file"), std::string::npos);
}

TEST_F(Run, MouseModeRunsTheSameLine) {
  Result r = Go("click 300 130\nclick 150 70\nline letter.pgp\nline\nline out\n"
                "key a\nclick 580 30\n",
                {});
  EXPECT_EQ(r.status, 0) << r.err;
  auto runs = ToolRuns();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], (Args{"letter.pgp", "-o", "out"}));
}

TEST_F(Run, OverlongLineIsRefusedAndTheProgramGoesOn) {
  // "pgp -b " and 118 characters make 125.
  const std::string name(118, 'f');
  // Space dismisses the refusal, then the same form is tried with one letter less: 7 + 117 = 124
  // characters, which must run.
  Result r = Go("key d\nkey 2\nline " + name + "\ntext refused.txt\nkey Space\nkey 2\nline " +
                name.substr(1) + "\nkey Space\nkey x\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string refused = ReadFile(dir_ / "refused.txt");
  EXPECT_NE(refused.find("125"), std::string::npos) << refused;
  EXPECT_NE(refused.find("124"), std::string::npos) << refused;
  EXPECT_NE(refused.find("<Press any key to continue>"), std::string::npos);
  auto runs = ToolRuns();
  ASSERT_EQ(runs.size(), 1u) << "only the 124-character line ran";
  EXPECT_EQ(runs[0][1].size(), 117u);
}

}  // namespace

namespace {

// Signal 0 only probes. Zero and negative ids would address process groups, hence the first test,
// and only ESRCH proves absence, since EPERM means the process exists.
bool Gone(pid_t pid) { return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH; }

// SIGTERM while a command runs that ignores hang-ups: the program ends by the signal's status
// and the command does not outlive it.
TEST_F(Run, TerminatedWhileACommandRunsLeavesNothingRunning) {
  const std::string path = std::string("PATH=") + CIPHERDESK_FAKE_BIN_DIR + ":" + getenv("PATH");
  pid_t pid = StartProgram(CIPHERDESK_BINARY, dir_,
                           "mouse 0 0 0\nmouse 0 0 0\nkey d\nkey 1\nline -stubborn\nline\nline\n", {"-M"},
                           {"CIPHERDESK_DISPLAY=headless", path,
                            "FAKE_PGP_ARGS=" + (dir_ / "args").string(),
                            "FAKE_PGP_PID=" + (dir_ / "pid").string()});
  pid_t tool = -1;
  // Polls for up to 500 x 10 ms. A missing or empty file leaves the id at or below 0, so the loop
  // tries again.
  for (int i = 0; i < 500 && tool <= 0; ++i) {
    usleep(10000);
    std::ifstream(dir_ / "pid") >> tool;
  }
  // FAIL returns from the test at once, so the program is killed and reaped first.
  if (tool <= 0) {
    kill(pid, SIGKILL);
    WaitProgram(pid);
    FAIL() << "waited 5 s for the stand-in to write its process id: " << ReadFile(dir_ / "stderr.txt");
  }
  // The stand-in ignores hang-ups from before it writes its id.
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitProgram(pid), 128 + SIGTERM) << ReadFile(dir_ / "stderr.txt");
  // A killed process keeps its id until it is reaped, so its disappearance gets up to 2 s.
  for (int i = 0; i < 200 && !Gone(tool); ++i) usleep(10000);
  EXPECT_TRUE(Gone(tool)) << "the command was left running";
}

}  // namespace
