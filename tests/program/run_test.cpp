// Forms through the built program to the stand-in tool: what the tool receives, and the run
// screen it leaves behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

#include "support/program.h"
#include "support/screens.h"

namespace {

using namespace cd::test;

class Run : public StandInTest {
 protected:
  Result Go(const std::string& events, std::vector<std::string> args = {"-M"},
            std::vector<std::string> env = {}) {
    return RunWithStandIn(events, std::move(args), std::move(env));
  }
};

using Args = std::vector<std::string>;

TEST_F(Run, DecryptionCommandLinesReachTheToolAsArguments) {
  struct Case {
    const char* events;
    Args args;
  } cases[] = {
      {"key 1\nline letter.pgp\nline y\n", {"-m", "letter.pgp"}},
      {"key 1\nline letter.pgp\nline\nline\n", {"letter.pgp"}},
      {"key 1\nline letter.pgp\nline no\nline letter.txt\n", {"letter.pgp", "-o", "letter.txt"}},
      {"key 1\nline \"my letter, v2.pgp\"\nline\nline\n", {"my letter, v2.pgp"}},
      {"key 1\nline\nline yes\n", {"-m", ""}},
      {"key 2\nline signed.pgp\n", {"-b", "signed.pgp"}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(dir_ / "args");
    Result r = Go(std::string("key d\n") + c.events + "key Space\nkey x\n");
    EXPECT_EQ(r.status, 0) << c.events << r.err;
    auto runs = ToolRuns();
    ASSERT_EQ(runs.size(), 1u) << c.events;
    EXPECT_EQ(runs[0], c.args) << c.events;
  }
}

TEST_F(Run, ShellCharactersReachTheToolAsLiteralText) {
  Result r =
      Go("key d\nkey 1\nline a;touch pwned|$(touch p2)`touch p3`>out*~\nline y\n"
         "key Space\nkey x\n");
  EXPECT_EQ(r.status, 0) << r.err;
  auto runs = ToolRuns();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], (Args{"-m", "a;touch pwned|$(touch p2)`touch p3`>out*~"}));
  for (const char* f : {"pwned", "p2", "p3", "out"})
    EXPECT_FALSE(std::filesystem::exists(dir_ / f)) << f;
}

TEST_F(Run, TheToolsOutputStaysUnderThePromptUntilAKey) {
  Result r =
      Go("key d\nkey 2\nline signed.pgp\ntext run.txt\nshot run.png\nkey F5\n"
         "text menu.txt\nkey x\n");
  ASSERT_EQ(r.status, 0) << r.err;
  auto rows = Rows(dir_ / "run.txt");
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_EQ(Trimmed(rows[0]), "fake pgp: 2 arguments");
  EXPECT_EQ(Trimmed(rows[23]), "<Press any key to continue>");
  Image run = ReadPng(dir_ / "run.png");
  ASSERT_EQ(run.w, 640);
  EXPECT_EQ(run.At(600, 200), 0x000000u) << "light grey on black while the command shows";
  // A key without a character ends the wait too; the menu comes back.
  EXPECT_SCREEN("decryption_menu", ReadFile(dir_ / "menu.txt"));
}

// CIPHERDESK_SHOW_COMMAND shows the line above the tool's output; unset, empty or 0, it does not.
TEST_F(Run, TheCommandLineIsShownOnlyWhenAsked) {
  for (const char* value : {"1", "", "0"}) {
    SCOPED_TRACE(value);
    Result r = Go("key d\nkey 2\nline signed.pgp\ntext run.txt\nkey F5\nkey x\n", {"-M"},
                  {std::string("CIPHERDESK_SHOW_COMMAND=") + value});
    ASSERT_EQ(r.status, 0) << r.err;
    auto rows = Rows(dir_ / "run.txt");
    ASSERT_EQ(rows.size(), 25u);
    const bool shown = std::string(value) == "1";
    EXPECT_EQ(Trimmed(rows[0]), shown ? "pgp -b signed.pgp" : "fake pgp: 2 arguments");
    EXPECT_EQ(Trimmed(rows[1]), shown ? "fake pgp: 2 arguments" : "");
    EXPECT_EQ(Trimmed(rows[23]), "<Press any key to continue>");
  }
}

TEST_F(Run, MouseModeRunsTheSameLine) {
  Result r =
      Go("click 300 130\nclick 150 70\nline letter.pgp\nline\nline out\n"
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

// Every file or keyring name a form passes reaches the tool as one argument: as typed when it
// holds no blank, between quotation marks (so as one argument, an empty one too) otherwise.
TEST_F(Run, FileNamesReachTheToolAsOneArgumentEach) {
  struct Case {
    const char* what;
    const char* events;
    Args args;
  } cases[] = {
      {"encrypt, a blank",
       "key e\nkey 1\nline my notes.txt\nline Bob\nline\nline\nline\n",
       {"-e", "my notes.txt", "Bob"}},
      {"encrypt, empty", "key e\nkey 1\nline\nline Bob\nline\nline\nline\n", {"-e", "", "Bob"}},
      {"encrypt, no blank",
       "key e\nkey 1\nline notes.txt\nline Bob\nline y\nline\nline\n",
       {"-ew", "notes.txt", "Bob"}},
      {"several",
       "key e\nkey 2\nline a b\nline A\nline B\nline s\nline\nline\nline\n",
       {"-e", "a b", "A", "B"}},
      {"sign", "key e\nkey 3\nline a b\nline\n", {"-s", "a b"}},
      {"sign and encrypt",
       "key e\nkey 4\nline a b\nline Carol\nline\n",
       {"-es", "a b", "-u", "Carol"}},
      {"single key", "key e\nkey 5\nline \"a  b\"\n", {"-c", "a  b"}},
      {"detached", "key e\nkey 6\nline\nline Carol\n", {"-sb", "", "-u", "Carol"}},
      {"decrypt with output names",
       "key d\nkey 1\nline my letter.pgp\nline\nline my letter.txt\n",
       {"my letter.pgp", "-o", "my letter.txt"}},
      {"decrypt, empty, no output name", "key d\nkey 1\nline\nline\nline\n", {""}},
      {"detach", "key d\nkey 2\nline signed one.pgp\n", {"-b", "signed one.pgp"}},
      {"add key", "key k\nkey k\nkey 2\nline my keys.asc\n", {"-ka", "my keys.asc"}},
      {"remove key, keyring",
       "key k\nkey k\nkey 3\nline Alice\nline my ring.pgp\n",
       {"-kr", "Alice", "my ring.pgp"}},
      {"remove key, no keyring", "key k\nkey k\nkey 3\nline Alice\nline\n", {"-kr", "Alice"}},
      {"copy key",
       "key k\nkey k\nkey 4\nline Alice\nline my key.asc\nline my ring.pgp\nline\n",
       {"-kx", "Alice", "my key.asc", "my ring.pgp"}},
      {"copy key, no key file, keyring",
       "key k\nkey k\nkey 4\nline Alice\nline\nline ring.pgp\nline\n",
       {"-kx", "Alice", "", "ring.pgp"}},
      {"copy key, neither",
       "key k\nkey k\nkey 4\nline Alice\nline\nline\nline y\n",
       {"-kxa", "Alice"}},
      {"view keyring",
       "key k\nkey v\nkey 1\nline\nline my ring.pgp\nline\n",
       {"-kv", "my ring.pgp"}},
      {"view signatures", "key k\nkey v\nkey 2\nline my ring.pgp\n", {"-kvv", "my ring.pgp"}},
      {"remove signature",
       "key k\nkey s\nkey 4\nline Bob\nline my ring.pgp\n",
       {"-krs", "Bob", "my ring.pgp"}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(dir_ / "args");
    Result r = Go(std::string(c.events) + "key Space\nkey x\n");
    EXPECT_EQ(r.status, 0) << c.what << r.err;
    auto runs = ToolRuns();
    ASSERT_EQ(runs.size(), 1u) << c.what;
    EXPECT_EQ(runs[0], c.args) << c.what;
  }
}

// A double quotation mark cannot be carried inside a quoted argument: the form stops at that
// answer, says so in one line on the run screen and runs nothing; the menu comes back.
TEST_F(Run, AFileNameWithAQuotationMarkRunsNothing) {
  const char* cases[] = {
      "key d\nkey 1\nline a\"b.pgp\n",                      // the file, unquoted
      "key d\nkey 1\nline letter.pgp\nline\nline out\"\n",  // an output name
      "key e\nkey 5\nline x\"\n",                           // single key, at the end
      "key k\nkey v\nkey 2\nline ring\"s.pgp\n",            // a keyring
  };
  for (const char* events : cases) {
    std::filesystem::remove(dir_ / "args");
    Result r = Go(std::string(events) + "text refused.txt\nkey Space\ntext menu.txt\nkey x\n");
    EXPECT_EQ(r.status, 0) << events << r.err;
    EXPECT_TRUE(ToolRuns().empty()) << events;
    auto rows = Rows(dir_ / "refused.txt");
    ASSERT_EQ(rows.size(), 25u) << events;
    EXPECT_EQ(Trimmed(rows[0]),
              "A file name with a double quotation mark (\") cannot be used. Nothing was run.")
        << events;
    EXPECT_EQ(Trimmed(rows[1]), "") << events;
    EXPECT_EQ(Trimmed(rows[23]), "<Press any key to continue>") << events;
    auto menu = Rows(dir_ / "menu.txt");
    ASSERT_EQ(menu.size(), 25u) << events;
    EXPECT_NE(menu[2].find("Exit"), std::string::npos) << events << ": its menu came back";
  }
}

// Answers typed as an attacker would, through the menus to the stand-in tool: either the tool
// receives exactly the arguments the user meant, or nothing runs and one line says why.
TEST_F(Run, HostileAnswersCannotChangeWhatRuns) {
  const char* kUserId =
      "A user id with a double quotation mark (\") cannot be used. Nothing was run.";
  const char* kFile =
      "A file name with a double quotation mark (\") cannot be used. Nothing was run.";
  const char* kDash = "A user id that starts with a dash (-) cannot be used. Nothing was run.";
  struct Case {
    const char* what;
    const char* events;
    Args args;                   // what the tool receives
    const char* said = nullptr;  // or: nothing ran, and this line was shown
  } cases[] = {
      // A quotation mark in a user id would end its quoted argument and start others.
      {"an output switch in the recipient",
       "key e\nkey 1\nline f\nline Bob\" -o \"evil\n",
       {},
       kUserId},
      {"a second recipient", "key e\nkey 1\nline f\nline Bob\" \"Mallory\n", {}, kUserId},
      {"a real id with a nickname",
       "key e\nkey 1\nline f\nline Bob \"Bobby\" Smith\n",
       {},
       kUserId},
      {"a later recipient of several",
       "key e\nkey 2\nline f\nline Alice\nline Bob\" \"Mallory\n",
       {},
       kUserId},
      {"the signer", "key e\nkey 3\nline f\nline Carol\" -o \"x\n", {}, kUserId},
      {"the signer of a key", "key k\nkey s\nkey 3\nline Alice\" \"x\n", {}, kUserId},
      {"your own id, compromise", "key k\nkey s\nkey 1\nline Me\" -kx \"x\n", {}, kUserId},
      {"the key to copy", "key k\nkey k\nkey 4\nline Bob\" \"x\n", {}, kUserId},
      {"the contents to view", "key k\nkey v\nkey 1\nline a\"b\n", {}, kUserId},
      {"a file name still says file name", "key e\nkey 6\nline a\"b\n", {}, kFile},
      // The tool takes "-o" for a switch wherever it stands: "-o" and "evil" as recipients would
      // write the message to "evil".
      {"an output switch as a recipient", "key e\nkey 2\nline f\nline Alice\nline -o\n", {}, kDash},
      {"a signer switch as the key to remove", "key k\nkey k\nkey 3\nline -u\n", {}, kDash},
      {"a blank before the dash is carried",
       "key e\nkey 2\nline f\nline Alice\nline \" -o\"\nline evil\nline s\nline\nline\nline\n",
       {"-e", "f", "Alice", " -o", "evil"}},
      // A file name that starts with "-" would be a switch: it goes as "./" and the name.
      {"the file to decrypt runs no key export", "key d\nkey 1\nline -kx\nline\nline\n", {"./-kx"}},
      {"screen only", "key d\nkey 1\nline -kx\nline y\n", {"-m", "./-kx"}},
      {"the output name",
       "key d\nkey 1\nline letter.pgp\nline\nline -kx\n",
       {"letter.pgp", "-o", "./-kx"}},
      {"detach", "key d\nkey 2\nline -b\n", {"-b", "./-b"}},
      {"the message to encrypt",
       "key e\nkey 1\nline -o\nline Bob\nline\nline\nline\n",
       {"-e", "./-o", "Bob"}},
      {"a name with a blank", "key e\nkey 5\nline -c x\n", {"-c", "./-c x"}},
      {"the key to add", "key k\nkey k\nkey 2\nline -kr\n", {"-ka", "./-kr"}},
      {"the key file and keyring of a copy",
       "key k\nkey k\nkey 4\nline Alice\nline -o\nline -kr\nline\n",
       {"-kx", "Alice", "./-o", "./-kr"}},
      {"the keyring of a removal",
       "key k\nkey k\nkey 3\nline Alice\nline -kx\n",
       {"-kr", "Alice", "./-kx"}},
      {"the keyring to view", "key k\nkey v\nkey 1\nline\nline -u\nline\n", {"-kv", "./-u"}},
      {"the keyring of signatures to view", "key k\nkey v\nkey 2\nline -\n", {"-kvv", "./-"}},
      {"the keyring of a signature removal",
       "key k\nkey s\nkey 4\nline Bob\nline -kg\n",
       {"-krs", "Bob", "./-kg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir_ / "args");
    Result r = Go(std::string(c.events) + "text after.txt\nkey Space\nkey x\n");
    EXPECT_EQ(r.status, 0) << r.err;
    auto rows = Rows(dir_ / "after.txt");
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_EQ(Trimmed(rows[23]), "<Press any key to continue>");
    if (c.said) {
      EXPECT_TRUE(ToolRuns().empty());
      EXPECT_EQ(Trimmed(rows[0]), c.said);
      EXPECT_EQ(Trimmed(rows[1]), "");
    } else {
      EXPECT_EQ(ToolRuns(), std::vector<Args>{c.args});
      EXPECT_EQ(Trimmed(rows[0]), "fake pgp: " + std::to_string(c.args.size()) + " arguments");
    }
  }
}

// Esc on an answer that is already empty leaves the form at any question: nothing runs and the
// menu comes back; Esc on a typed answer only clears it.
TEST_F(Run, EscOnAnEmptyAnswerLeavesTheForm) {
  struct Case {
    const char* what;
    const char* events;
    const char* menu;  // the screen of the menu that comes back
    std::vector<Args> runs;
  } cases[] = {
      {"the first question", "key d\nkey 1\nkey Esc\n", "decryption_menu", {}},
      {"Esc clears, a second Esc leaves",
       "key d\nkey 1\ntype junk\nkey Esc\nkey Esc\n",
       "decryption_menu",
       {}},
      {"a later recipient", "key e\nkey 2\nline f\nline A\nkey Esc\n", "encryption_menu", {}},
      {"the last question",
       "key k\nkey k\nkey 4\nline Alice\nline a.asc\nline\nkey Esc\n",
       "keyring_manipulation_menu",
       {}},
      {"after Redo from start", "key d\nkey 2\nline a,b\nkey Esc\n", "decryption_menu", {}},
      {"then the form again, to the end",
       "key d\nkey 1\nkey Esc\nkey 1\nline letter.pgp\nline y\nkey Space\n",
       "decryption_menu",
       {{"-m", "letter.pgp"}}},
      {"Esc on a typed answer clears it",
       "key d\nkey 1\ntype junk\nkey Esc\nline letter.pgp\nline y\nkey Space\n",
       "decryption_menu",
       {{"-m", "letter.pgp"}}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(dir_ / "args");
    Result r = Go(std::string(c.events) + "text menu.txt\nkey x\n");
    EXPECT_EQ(r.status, 0) << c.what << r.err;
    EXPECT_EQ(ToolRuns(), c.runs) << c.what;
    EXPECT_SCREEN(c.menu, ReadFile(dir_ / "menu.txt")) << c.what;
  }
}

// In mouse mode the menus do not read the keyboard; what was typed at them must not become the
// first answer of the form a click opens. Typed ahead in keyboard mode, it is the answer.
TEST_F(Run, KeysTypedAtAMouseMenuDoNotReachTheForm) {
  Result mouse =
      Go("click 296 130\ntype secret\nclick 150 70\nline letter.pgp\nline y\n"
         "key Space\nclick 580 30\n",
         {});
  EXPECT_EQ(mouse.status, 0) << mouse.err;
  EXPECT_EQ(ToolRuns(), (std::vector<Args>{{"-m", "letter.pgp"}}));

  std::filesystem::remove(dir_ / "args");
  Result keys = Go("key d\ntype 1letter.pgp\nkey Enter\nline y\nkey Space\nkey x\n");
  EXPECT_EQ(keys.status, 0) << keys.err;
  EXPECT_EQ(ToolRuns(), (std::vector<Args>{{"-m", "letter.pgp"}}));
}

}  // namespace

namespace {

bool Gone(pid_t pid) { return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH; }

// SIGTERM while a command runs that ignores hang-ups: the program ends by the signal's status
// and the command does not outlive it.
TEST_F(Run, TerminatedWhileACommandRunsLeavesNothingRunning) {
  const std::string path = std::string("PATH=") + CIPHERDESK_FAKE_BIN_DIR + ":" + getenv("PATH");
  pid_t pid = StartProgram(
      CIPHERDESK_BINARY, dir_,
      "mouse 0 0 0\nmouse 0 0 0\nkey d\nkey 1\nline -stubborn\nline\nline\n", {"-M"},
      {"CIPHERDESK_DISPLAY=headless", path, "FAKE_PGP_ARGS=" + (dir_ / "args").string(),
       "FAKE_PGP_PID=" + (dir_ / "pid").string()});
  pid_t tool = -1;
  for (int i = 0; i < 500 && tool <= 0; ++i) {
    usleep(10000);
    std::ifstream(dir_ / "pid") >> tool;
  }
  if (tool <= 0) {
    kill(pid, SIGKILL);
    WaitProgram(pid);
    FAIL() << "waited 5 s for the stand-in to write its process id: "
           << ReadFile(dir_ / "stderr.txt");
  }
  // SDL is the window display's alone: the headless display never loads it.
  const std::string maps = ReadFile("/proc/" + std::to_string(pid) + "/maps");
  EXPECT_NE(maps.find("libvterm"), std::string::npos) << "not the program's maps";
  EXPECT_EQ(maps.find("libSDL2"), std::string::npos);
  // The stand-in ignores hang-ups from before it writes its id.
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitProgram(pid), 128 + SIGTERM) << ReadFile(dir_ / "stderr.txt");
  for (int i = 0; i < 200 && !Gone(tool); ++i) usleep(10000);
  EXPECT_TRUE(Gone(tool)) << "the command was left running";
}

}  // namespace
