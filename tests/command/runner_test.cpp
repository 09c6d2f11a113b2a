// RunCommand end to end: a machine over the headless device runs real programs (the stand-in
// tool and a few system ones) in a pseudo-terminal, and the tests look at the screen and at what
// the tool was given.
#include "command/runner.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "devices/headless.h"
#include "machine/machine.h"
#include "support/text.h"

namespace cd {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

using test::Stripped;
using test::Trimmed;

int OpenDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

bool ProcessGone(pid_t pid) { return kill(pid, 0) == -1 && errno == ESRCH; }

// A device for what the script language cannot say: it counts the command's start and end and,
// once the command has been quiet for a while, closes the window or fails.
class CommandDevice : public ScriptedDevice {
 public:
  enum class Then { Nothing, Close, Fail };
  explicit CommandDevice(Then then) : then_(then) {}
  bool TakeFor(const WaitRequest& req, std::vector<InputEvent>& out) override {
    if (req.kind != WaitKind::Command) throw ProgramEnd{97, "waited outside a command"};
    if (req.quietMs < 100 || then_ == Then::Nothing) return false;
    if (then_ == Then::Fail) throw ProgramEnd{99, "device failed"};
    InputEvent e;
    e.type = InputEvent::Type::Close;
    out.push_back(e);
    return true;
  }
  int TimeoutFor(const WaitRequest& req) override {
    return then_ == Then::Nothing ? -1 : int(std::max<int64_t>(100 - req.quietMs, 0));
  }
  void CommandStarted() override { ++started; }
  void CommandEnded() override { ++ended; }
  int started = 0, ended = 0;

 private:
  Then then_;
};

// Each test runs in a scratch folder with the stand-in tool first on PATH, no COMSPEC, and the
// tool's argument and process id files in that folder.
class Runner : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cd-runner-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    oldCwd_ = cwd;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    Save("PATH");
    Save("COMSPEC");
    Save("FAKE_PGP_ARGS");
    Save("FAKE_PGP_PID");
    setenv("PATH",
           (std::string(CIPHERDESK_FAKE_BIN_DIR) + ":" + saved_["PATH"].value_or("/usr/bin:/bin"))
               .c_str(),
           1);
    unsetenv("COMSPEC");
    setenv("FAKE_PGP_ARGS", (dir_ + "/args").c_str(), 1);
    setenv("FAKE_PGP_PID", (dir_ + "/pid").c_str(), 1);
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    if (chdir(oldCwd_.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << oldCwd_;
    fs::remove_all(dir_);
  }
  void Save(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }

  // A machine over the headless device with `script`, on the black screen RunAndWait gives.
  void Make(const std::string& script = "") {
    m_ = std::make_unique<Machine>(
        std::make_unique<HeadlessDevice>(ParseScript(script, "test"), "test", true),
        std::vector<std::string>{});
    m_->SetColours(7, 0);
    m_->ClearScreen();
  }
  void MakeWith(CommandDevice::Then then) {
    auto d = std::make_unique<CommandDevice>(then);
    device_ = d.get();
    m_ = std::make_unique<Machine>(std::move(d), std::vector<std::string>{});
    m_->SetColours(7, 0);
    m_->ClearScreen();
  }
  // Runs `line`; the program's end, if it comes, is kept in status_ (-1: RunCommand returned).
  void Run(const std::string& line) {
    status_ = -1;
    try {
      RunCommand(*m_, line);
    } catch (const ProgramEnd& e) {
      status_ = e.status;
      message_ = e.message;
    }
  }
  std::string Row(int row) const {
    return Trimmed(m_->screen().TextDump().substr(size_t(row - 1) * 81, 80));
  }
  // The tool's runs, each the list of its arguments.
  std::vector<Args> Runs() const {
    std::vector<Args> runs;
    std::ifstream f(dir_ + "/args");
    Args cur;
    for (std::string line; std::getline(f, line);) {
      if (line == "--") {
        runs.push_back(cur);
        cur.clear();
      } else {
        cur.push_back(line);
      }
    }
    return runs;
  }
  pid_t ToolPid() const {
    std::ifstream f(dir_ + "/pid");
    pid_t pid = -1;
    f >> pid;
    return pid;
  }
  std::string Cursor() const {
    return std::to_string(m_->screen().Row()) + "," + std::to_string(m_->screen().Col());
  }

  std::string dir_, oldCwd_;
  std::map<std::string, std::optional<std::string>> saved_;
  std::unique_ptr<Machine> m_;
  CommandDevice* device_ = nullptr;
  int status_ = -1;
  std::string message_;
};

TEST_F(Runner, TheToolGetsItsArgumentsAndItsOutputStays) {
  Make();
  Run("pgp -e letter.txt \"Bob Smith\"");
  EXPECT_EQ(status_, -1) << message_;
  EXPECT_EQ(Runs(), (std::vector<Args>{{"-e", "letter.txt", "Bob Smith"}}));
  EXPECT_EQ(Row(1), "fake pgp: 3 arguments");
  EXPECT_EQ(Cursor(), "2,1");
  // An always-quoted empty user id is an argument of its own.
  Run("pgp -e file \"\"");
  EXPECT_EQ(Runs().back(), (Args{"-e", "file", ""}));
  EXPECT_EQ(Row(2), "fake pgp: 3 arguments");
}

TEST_F(Runner, ShellCharactersReachTheToolAsTextAndRunNothing) {
  struct Case {
    const char* line;
    Args args;
  } cases[] = {
      {"pgp \"a; touch marker\"", {"a; touch marker"}},
      {"pgp a;touch marker", {"a;touch", "marker"}},
      {"pgp $(touch marker)", {"$(touch", "marker)"}},
      {"pgp `touch marker`", {"`touch", "marker`"}},
      {"pgp >marker", {">marker"}},
      {"pgp | touch marker", {"|", "touch", "marker"}},
      {"pgp && touch marker || touch marker", {"&&", "touch", "marker", "||", "touch", "marker"}},
      {"pgp * ~ $HOME ${PATH} 'a b' \\", {"*", "~", "$HOME", "${PATH}", "'a", "b'", "\\"}},
  };
  Make();
  for (const Case& c : cases) {
    fs::remove(dir_ + "/args");
    Run(c.line);
    EXPECT_EQ(status_, -1) << c.line;
    EXPECT_EQ(Runs(), (std::vector<Args>{c.args})) << c.line;
    EXPECT_FALSE(fs::exists(dir_ + "/marker")) << c.line;
  }
}

TEST_F(Runner, LineLengthLimit) {
  Make();
  const std::string at = "pgp " + std::string(120, 'a');
  ASSERT_EQ(at.size(), 124u);
  Run(at);
  EXPECT_EQ(status_, -1);
  EXPECT_EQ(Runs(), (std::vector<Args>{{std::string(120, 'a')}}));
  // Characters are counted, not bytes.
  const std::string accented = "pgp " + std::string(119, 'a') + "\xc3\xa9";
  Run(accented);
  EXPECT_EQ(Runs().size(), 2u);

  m_->ClearScreen();
  fs::remove(dir_ + "/args");
  Run(at + "b");
  EXPECT_EQ(status_, -1);
  EXPECT_EQ(Row(1),
            "The command line has 125 characters; at most 124 are allowed. Nothing was run.");
  EXPECT_EQ(Cursor(), "2,1");
  EXPECT_FALSE(fs::exists(dir_ + "/args"));
}

TEST_F(Runner, AProgramThatCannotRunIsReportedInOneLine) {
  std::ofstream(dir_ + "/plain") << "text\n";
  chmod((dir_ + "/plain").c_str(), 0644);
  std::ofstream(dir_ + "/garbage") << "\x01\x02\x03 not a program\n";
  chmod((dir_ + "/garbage").c_str(), 0755);
  fs::create_directory(dir_ + "/folder");
  struct Case {
    std::string line;
    std::string message;
  } cases[] = {
      {"nosuch-cd-program -x", "nosuch-cd-program: command not found"},
      {"/nonexistent/prog a", "/nonexistent/prog: No such file or directory"},
      {"./plain", "./plain: Permission denied"},
      {dir_ + "/folder", dir_ + "/folder: Permission denied"},
      {"./garbage", "./garbage: Exec format error"},
  };
  for (const Case& c : cases) {
    Make();
    Run(c.line);
    EXPECT_EQ(status_, -1) << c.line;
    EXPECT_EQ(Row(1), c.message);
    EXPECT_EQ(Row(2), "") << c.line;
    EXPECT_EQ(Cursor(), "2,1") << c.line;
  }
}

TEST_F(Runner, TheCommandProcessorNamedByComspec) {
  const std::string fake = std::string(CIPHERDESK_FAKE_BIN_DIR) + "/pgp";
  const std::string line = "pgp -e \"a b\" ; x";
  struct Case {
    std::string comspec;
    Args args;
  } cases[] = {
      {fake, {"/C", line}},
      {"pgp", {"/C", line}},          // found on PATH
      {"", {"-e", "a b", ";", "x"}},  // empty: no command processor
  };
  for (const Case& c : cases) {
    Make();
    fs::remove(dir_ + "/args");
    setenv("COMSPEC", c.comspec.c_str(), 1);
    Run(line);
    EXPECT_EQ(status_, -1) << c.comspec;
    EXPECT_EQ(Runs(), (std::vector<Args>{c.args})) << c.comspec;
  }
}

TEST_F(Runner, AComspecThatCannotStartIsReported) {
  std::ofstream(dir_ + "/plain") << "text\n";
  chmod((dir_ + "/plain").c_str(), 0644);
  struct Case {
    std::string comspec;
    std::string message;
  } cases[] = {
      {"/x/y", "The command processor /x/y cannot be started: No such file or directory"},
      {"/nonexistent/cmd",
       "The command processor /nonexistent/cmd cannot be started: No such file or directory"},
      {"nosuch-processor",
       "The command processor nosuch-processor cannot be started: No such file or directory"},
      {dir_ + "/plain",
       "The command processor " + dir_ + "/plain cannot be started: Permission denied"},
  };
  for (const Case& c : cases) {
    Make();
    setenv("COMSPEC", c.comspec.c_str(), 1);
    Run("pgp -kv");
    EXPECT_EQ(status_, -1) << c.comspec;
    // A message longer than a row breaks at a blank: the rows, joined by one, give it back.
    const std::string dump = m_->screen().TextDump();
    const std::string second = Trimmed(dump.substr(81, 80));
    EXPECT_EQ(Trimmed(dump.substr(0, 80)) + (second.empty() ? "" : " " + second), c.message);
    EXPECT_EQ(second.empty(), c.message.size() <= 80) << c.comspec;
    EXPECT_FALSE(fs::exists(dir_ + "/args"));
  }
}

TEST_F(Runner, TheToolsDialogueIsAnsweredOnTheScreen) {
  Make("tool Alice Smith\nkey x\n");
  Run("pgp -kg");
  EXPECT_EQ(status_, -1) << message_;
  EXPECT_EQ(Row(1), "fake pgp: 1 arguments");
  EXPECT_EQ(Row(2), "Enter a user ID: Alice Smith");  // echoed by the terminal
  EXPECT_EQ(Row(3), "You said: Alice Smith");
  EXPECT_EQ(Cursor(), "4,1");
  EXPECT_EQ(m_->PollKey(), "x");
}

TEST_F(Runner, KeysTheCommandDidNotReadAreDropped) {
  // The tool reads one key; the rest of what was typed for it goes with it.
  Make("tool ab\nkey x\n");
  Run("pgp -key");
  EXPECT_EQ(status_, -1) << message_;
  EXPECT_EQ(Row(2), "key? got a") << m_->screen().TextDump();
  EXPECT_TRUE(m_->keyboard().empty());
  EXPECT_EQ(m_->PollKey(), "x");
}

TEST_F(Runner, KeysTypedBeforeTheCommandNeverAnswerIt) {
  // Typed during a pause, so that they wait in the keyboard buffer.
  Make("type qr\ntoolkey z\nkey x\n");
  m_->Sleep(1);
  ASSERT_EQ(m_->keyboard().size(), 2u);
  Run("pgp -key");
  EXPECT_EQ(status_, -1) << message_;
  EXPECT_EQ(Row(1), "fake pgp: 1 arguments");
  EXPECT_EQ(Row(2), "key? got z");
  EXPECT_TRUE(m_->keyboard().empty());
  EXPECT_EQ(m_->PollKey(), "x");
}

TEST_F(Runner, InterruptEndsTheCommandAndNotTheShell) {
  for (const char* key : {"Ctrl+C", "Ctrl+Break"}) {
    fs::remove(dir_ + "/pid");
    Make(std::string("toolkey ") + key + "\n");
    Run("pgp -wait");
    EXPECT_EQ(status_, -1) << key << ": " << message_;
    EXPECT_EQ(Row(2), "waiting") << key;
    EXPECT_TRUE(ProcessGone(ToolPid())) << key;
  }
}

TEST_F(Runner, TheShellsCursorContinuesWhereTheCommandLeftIt) {
  struct Case {
    int row, col;  // the shell's cursor before
    const char* line;
    const char* after;
  } cases[] = {
      {1, 1, "printf \\033[10;20Hx", "10,21"},
      {5, 3, "printf ab", "5,5"},
      {5, 3, "true", "5,3"},
      {1, 1, "pgp", "2,1"},
      {1, 1, "printf \\033[25;5Hy", "24,1"},  // below row 24: a line end first
  };
  for (const Case& c : cases) {
    Make();
    m_->Locate(c.row, c.col);
    Run(c.line);
    EXPECT_EQ(status_, -1) << c.line;
    EXPECT_EQ(Cursor(), c.after) << c.line;
  }
  Make();
  m_->Locate(5, 3);
  Run("printf ab");
  EXPECT_EQ(Row(5), "  ab");
  // The line end from row 25 scrolls rows 1 to 24 only.
  Make();
  Run("printf \\033[2;1Hmark\\033[25;5Hy");
  EXPECT_EQ(Row(1), "mark");
  EXPECT_EQ(Row(25), "    y");
}

TEST_F(Runner, LongOutputScrollsAndEndsAboveThePrompt) {
  Make();
  Run("seq 1 5000");
  EXPECT_EQ(status_, -1);
  EXPECT_EQ(Row(22), "4999");
  EXPECT_EQ(Row(23), "5000");
  EXPECT_EQ(Row(24), "");
  EXPECT_EQ(Cursor(), "24,1");
}

TEST_F(Runner, ColoursAndTheDefaultForeground) {
  Make();
  m_->SetColours(1, 7);  // the default colour is whatever the shell has set
  Run("printf \\033[1;31mred\\033[0m\\040plain\\040\\033[44mblue");
  EXPECT_EQ(Row(1), "red plain blue");
  const Screen& s = m_->screen();
  EXPECT_EQ(int(s.CellAt(1, 1).fg), 12);
  EXPECT_EQ(int(s.CellAt(1, 5).fg), 1);
  EXPECT_EQ(int(s.CellAt(1, 5).bg), 0);
  EXPECT_EQ(int(s.CellAt(1, 11).bg), 1);
}

TEST_F(Runner, TheCommandsTerminal) {
  setenv("COLUMNS", "132", 1);
  setenv("COLORFGBG", "0;15", 1);  // the user's terminal is dark on light; the run screen is not
  struct Case {
    const char* line;
    std::string row1;
  } cases[] = {
      {"printenv TERM", "xterm-256color"},
      {"stty size", "25 80"},
      {"pwd", fs::canonical(dir_).string()},
      {"printenv COLUMNS", ""},       // the size comes from the terminal
      {"printenv COLORFGBG", "7;0"},  // light text on a dark ground
  };
  for (const Case& c : cases) {
    Make();
    Run(c.line);
    EXPECT_EQ(status_, -1) << c.line;
    EXPECT_EQ(Row(1), c.row1) << c.line;
  }
  unsetenv("COLUMNS");
  unsetenv("COLORFGBG");
  // A terminal of its own, and its own session: the session id is its own process id.
  Make();
  Run("tty");
  EXPECT_TRUE(Row(1).starts_with("/dev/pts/")) << Row(1);
  Make();
  Run("sh -c \"ps -o sid= -p $$; echo $$\"");
  EXPECT_EQ(Stripped(Row(1)), Stripped(Row(2)));
  EXPECT_NE(Stripped(Row(2)), "");
}

TEST_F(Runner, SomethingLeftBehindDoesNotHoldTheShell) {
  Make();
  Run("pgp -linger");
  const pid_t left = ToolPid();
  EXPECT_EQ(status_, -1) << message_;  // a hang would end with the headless device's status 4
  EXPECT_EQ(Row(2), "lingering");
  ASSERT_GT(left, 0);
  kill(left, SIGKILL);
}

TEST_F(Runner, ClosingTheWindowHangsTheCommandUp) {
  for (const char* line : {"pgp -wait", "pgp -stubborn"}) {
    fs::remove(dir_ + "/pid");
    const int fds = OpenDescriptors();
    MakeWith(CommandDevice::Then::Close);
    Run(line);
    EXPECT_EQ(status_, 0) << line;  // the end of the program, as Exit gives
    EXPECT_TRUE(ProcessGone(ToolPid())) << line;
    EXPECT_EQ(OpenDescriptors(), fds) << line;
    EXPECT_EQ(device_->started, 1);
    EXPECT_EQ(device_->ended, 1);
    EXPECT_EQ(Row(2), "") << "Exit clears the screen";
  }
}

TEST_F(Runner, AFailureWhileTheCommandRunsLeavesNothingBehind) {
  const int fds = OpenDescriptors();
  MakeWith(CommandDevice::Then::Fail);
  Run("pgp -wait");
  EXPECT_EQ(status_, 99);
  EXPECT_TRUE(ProcessGone(ToolPid()));
  EXPECT_EQ(OpenDescriptors(), fds);
  EXPECT_EQ(device_->started, 1);
  EXPECT_EQ(device_->ended, 1);
  // And an ordinary run leaves nothing open either.
  MakeWith(CommandDevice::Then::Nothing);
  Run("pgp x");
  EXPECT_EQ(status_, -1);
  EXPECT_EQ(OpenDescriptors(), fds);
  EXPECT_EQ(device_->started, 1);
  EXPECT_EQ(device_->ended, 1);
}

// Our own tool folder, beside the program's folder, comes after the user's PATH. For this test
// program that is <build>/tests/libexec/cipherdesk, made here and removed again.
TEST_F(Runner, TheToolFolderComesAfterTheUsersPath) {
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  const fs::path tools =
      fs::path(std::string(exe, size_t(n))).parent_path() / ".." / "libexec" / "cipherdesk";
  if (fs::exists(tools)) GTEST_SKIP() << tools << " exists already";
  const fs::path made = fs::exists(tools.parent_path()) ? tools : tools.parent_path();
  fs::create_directories(tools);
  auto script = [&](const std::string& name, const std::string& text) {
    std::ofstream(tools / name) << "#!/bin/sh\necho " << text << "\n";
    chmod((tools / name).c_str(), 0755);
  };
  script("cd-probe-tool", "from the tool folder");
  script("pgp", "the tool folder pgp");
  const std::string canonical = fs::canonical(tools).string();

  Make();
  Run("cd-probe-tool");
  const std::string probe = Row(1);
  Run("pgp x");
  const std::string userFirst = Row(2);
  setenv("PATH", "/usr/bin:/bin", 1);
  Run("pgp x");
  const std::string ours = Row(3);
  Run("printenv PATH");
  const std::string path = Row(4) + Row(5);
  fs::remove_all(made);

  EXPECT_EQ(probe, "from the tool folder");
  EXPECT_EQ(userFirst, "fake pgp: 1 arguments");
  EXPECT_EQ(ours, "the tool folder pgp");
  EXPECT_EQ(path, "/usr/bin:/bin:" + canonical);
}

}  // namespace
}  // namespace cd

namespace cd {
namespace {

// A command that never comes back would hang the whole test run: fail it with a message.
struct Watchdog {
  explicit Watchdog(unsigned seconds) {
    signal(SIGALRM, [](int) {
      const char msg[] = "runner test: a command did not come back within the time allowed\n";
      if (write(2, msg, sizeof msg - 1) < 0) _exit(1);
      _exit(1);
    });
    alarm(seconds);
  }
  ~Watchdog() {
    alarm(0);
    signal(SIGALRM, SIG_DFL);
  }
};

// Commands that misbehave: the shell carries on, and nothing is left running.
TEST_F(Runner, MisbehavingCommandsEndCleanly) {
  Watchdog watchdog(120);
  struct Case {
    const char* what;
    const char* line;
    const char* lastRow;  // the last text the command left on the screen
  } cases[] = {
      {"megabytes of output", "seq 1 400000", "400000"},
      {"killed by a signal", "sh -c \"echo before; kill -SEGV $$\"", "before"},
      {"closes its terminal and goes on",
       "sh -c \"echo bye; exec </dev/null >/dev/null 2>&1; sleep 0.3\"", "bye"},
      {"exits at once without output", "true", nullptr},
      // Output that once hung or crashed the console.
      {"a repeat after an abandoned sequence", "printf \"\\033[\\033[bbEND\"", "bEND"},
      {"many separators after an abandoned sequence",
       "printf \"\\033[\\033[b;;;;;;;;;;;;;;;;;;;;mEND\"", ";;;;;;;;;;;;;;;;;;;;mEND"},
      {"UTF-8 C1 characters",
       "sh -c \"for i in $(seq 40); do printf '\\302\\225'; done; printf 'ab\\033[2D\\033[KEND'\"",
       "END"},
      // 16 KB of "A ESC [ 2000 b", which once crashed the emulator.
      {"a flood of repeats", "cat flood", "END"},
  };
  {
    std::ofstream flood(dir_ + "/flood", std::ios::binary);
    for (int i = 0; i < 2000; ++i) flood << "A\x1b[2000b";
    flood << "\r\nEND";
  }
  for (const Case& c : cases) {
    Make("key x\n");
    Run(c.line);
    EXPECT_EQ(status_, -1) << c.what << ": " << message_;
    if (c.lastRow) {
      std::string dump = m_->screen().TextDump();
      EXPECT_NE(dump.find(c.lastRow), std::string::npos) << c.what << "\n" << dump;
    }
    EXPECT_EQ(m_->PollKey(), "x") << c.what << ": the shell reads its keys again";
  }
}

// The headless device, noting what each command asks of the mouse, and holding the script's
// events for the command until it shows "recording": a mouse event is encoded as it arrives, so
// one that came before the command's modes (a slow start) would be lost, where a key would wait.
class RecordingDevice : public HeadlessDevice {
 public:
  RecordingDevice(const std::string& script, std::vector<int>& modes)
      : HeadlessDevice(ParseScript(script, "test"), "test", true), modes_(modes) {}
  void CommandMouse(int tracking) override { modes_.push_back(tracking); }
  void Present(const Frame& f) override {
    HeadlessDevice::Present(f);
    if (f.screen && f.screen->TextDump().find("recording") != std::string::npos) ready_ = true;
  }
  bool TakeFor(const WaitRequest& req, std::vector<InputEvent>& out) override {
    if (req.kind == WaitKind::Command && !ready_) return false;
    return HeadlessDevice::TakeFor(req, out);
  }
  int TimeoutFor(const WaitRequest& req) override {
    const int t = HeadlessDevice::TimeoutFor(req);
    return req.kind == WaitKind::Command && !ready_ ? std::max(t, 10) : t;
  }

 private:
  std::vector<int>& modes_;
  bool ready_ = false;
};

// The pixel at the centre of run screen cell (col, row), as a script's toolmouse takes it.
std::string At(int col, int row) {
  return std::to_string(8 * (col - 1) + 4) + " " + std::to_string(14 * (row - 1) + 7);
}

// What the command reads of pastes, the keys with no letter and the mouse, in the terminal
// modes it turned on; and what it told the device it wants of the mouse.
TEST_F(Runner, PastesMouseAndControlKeysReachTheCommandAsItAskedForThem) {
  struct Case {
    const char* what;
    const char* modes;  // the DEC private modes the command turns on
    std::string script;
    std::string got;  // the bytes it read, up to the q that ends it
    std::vector<int> tracking;
  } cases[] = {
      {"a paste, typed where the command did not ask for brackets",
       "",
       "toolpaste echo hi\\n\n",
       "echo hi\r",
       {}},
      {"a bracketed paste keeps its markers",
       "2004",
       "toolpaste echo hi\\n\n",
       "\x1b[200~echo hi\r\x1b[201~",
       {}},
      {"a closing marker inside the paste cannot end it",
       "2004",
       "toolpaste a\\e[201~b\\nc\\e[201~\n",
       "\x1b[200~ab\rc\x1b[201~",
       {}},
      {"Ctrl+\\, Ctrl+Space and Ctrl+Break",
       "",
       "toolkey Ctrl+\\\ntoolkey Ctrl+Space\ntoolkey Ctrl+Break\n",
       std::string("\x1c\0\x03", 3),
       {}},
      {"no mouse mode: no mouse",
       "",
       "toolmouse " + At(5, 3) + " 1\ntoolmouse " + At(5, 3) + " 0\n",
       "",
       {}},
      {"clicks in the normal (X10) form; a drag is no click",
       "1000",
       "toolmouse " + At(5, 3) + " 1\ntoolmouse " + At(6, 3) + " 1\ntoolmouse " + At(6, 3) +
           " 0\ntoolmouse " + At(80, 25) + " 2\n",
       "\x1b[M %#\x1b[M#&#\x1b[M\"p9",
       {1}},
      {"button-event tracking in SGR: drags, not bare moves",
       "1002,1006",
       "toolmouse " + At(5, 3) + " 1\ntoolmouse " + At(6, 3) + " 1\ntoolmouse " + At(6, 3) +
           " 0\ntoolmouse " + At(7, 4) + " 0\ntoolmouse " + At(7, 4) + " 4\n",
       "\x1b[<0;5;3M\x1b[<32;6;3M\x1b[<0;6;3m\x1b[<1;7;4M",
       {2}},
      // A press elsewhere is reported with its place, not after a move there.
      {"any-event tracking reports bare moves",
       "1003,1006",
       "toolmouse " + At(7, 4) + " 0\ntoolmouse " + At(9, 4) + " 0\ntoolmouse " + At(12, 4) +
           " 1\ntoolmouse " + At(12, 4) + " 0\n",
       "\x1b[<35;7;4M\x1b[<35;9;4M\x1b[<0;12;4M\x1b[<0;12;4m",
       {3}},
      {"the wheel, up and down",
       "1000,1006",
       "toolwheel " + At(10, 20) + " up\ntoolwheel " + At(10, 20) + " down\n",
       "\x1b[<64;10;20M\x1b[<65;10;20M",
       {1}},
  };
  setenv("FAKE_PGP_RECORD", (dir_ + "/record").c_str(), 1);
  for (const Case& c : cases) {
    fs::remove(dir_ + "/record");
    setenv("FAKE_PGP_MODES", c.modes, 1);
    std::vector<int> modes;
    m_ = std::make_unique<Machine>(
        std::make_unique<RecordingDevice>(c.script + "toolkey q\nkey x\n", modes),
        std::vector<std::string>{});
    m_->SetColours(7, 0);
    m_->ClearScreen();
    Run("pgp -record");
    EXPECT_EQ(status_, -1) << c.what << ": " << message_;
    EXPECT_EQ(test::ReadFile(dir_ + "/record"), c.got) << c.what;
    // The mode comes off as the command ends (its last word turns them off).
    std::vector<int> tracking = c.tracking;
    if (!tracking.empty()) tracking.push_back(0);
    EXPECT_EQ(modes, tracking) << c.what;
    EXPECT_EQ(m_->PollKey(), "x") << c.what;
  }
  unsetenv("FAKE_PGP_MODES");
  unsetenv("FAKE_PGP_RECORD");
}

// In the menus Ctrl+\ is still Break, and Ctrl+Space types nothing.
TEST_F(Runner, CtrlBackslashStopsAndCtrlSpaceIsNothingOutsideACommand) {
  Make("key Ctrl+Space\nkey x\n");
  EXPECT_EQ(m_->PollKey(), "");  // each poll takes one event of the script
  EXPECT_EQ(m_->PollKey(), "x");
  Make("key Ctrl+\\\nkey q\n");
  try {
    m_->PollKey();
    ADD_FAILURE() << "Ctrl+\\ did not stop the program";
  } catch (const ProgramEnd& e) {
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.message, "*Break*");
  }
}

}  // namespace
}  // namespace cd
