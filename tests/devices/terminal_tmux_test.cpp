// The built program on the terminal display, end to end in a tmux pane: the picture (text and
// button colours), keys, mouse clicks, a small terminal, signals, and the terminal's modes after
// the end. Skipped when tmux is not installed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "edit/utf8.h"
#include "support/text.h"

namespace {

namespace fs = std::filesystem;
using cd::test::ReadFile;
using Clock = std::chrono::steady_clock;

struct Output {
  int status = -1;
  std::string out;
};

// Runs a program with a deadline; a program still running then is killed.
Output RunBounded(const std::vector<std::string>& args, int timeoutMs = 10000) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    const int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, STDIN_FILENO);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  Output r;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const int left =
        int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (left <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, left) <= 0) break;
    char buf[4096];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    r.out.append(buf, size_t(n));
  }
  close(fds[0]);
  int ws = 0;
  while (waitpid(pid, &ws, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &ws, 0);
      std::string command;
      for (const std::string& a : args) command += " " + a;
      ADD_FAILURE() << "waited " << timeoutMs << " ms for" << command << " to end; killed it";
      return r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  return r;
}

bool HaveTmux() { return RunBounded({"tmux", "-V"}).status == 0; }

// A process that has ended (a zombie not yet reaped by whoever adopted it counts as ended).
bool Ended(pid_t pid) {
  if (kill(pid, 0) != 0) return true;
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close == std::string::npos || (close + 2 < stat.size() && stat[close + 2] == 'Z');
}

// One terminal cell of a captured pane: its character and its colours as SGR parameters
// ("5;248" for index 248, "2;170;170;170" for a true colour, "4" for ANSI colour 4, "" for
// the terminal's default).
struct PaneCell {
  std::string ch = " ";
  std::string fg, bg;
};
using PaneGrid = std::vector<std::vector<PaneCell>>;

// The grid of `capture-pane -p -e`: colours carry on from cell to cell and line to line, and
// trailing blanks are left out (they read as blanks in the last colours).
PaneGrid ParseCapture(const std::string& text, int cols) {
  PaneGrid grid;
  std::string fg, bg;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<PaneCell> row;
    for (size_t i = 0; i < line.size();) {
      if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
        const size_t end = line.find('m', i);
        if (end == std::string::npos) break;
        std::vector<std::string> p;
        std::stringstream ps(line.substr(i + 2, end - i - 2));
        std::string x;
        while (std::getline(ps, x, ';')) p.push_back(x);
        if (p.empty()) p.push_back("0");
        for (size_t k = 0; k < p.size(); ++k) {
          const int v = std::atoi(p[k].c_str());
          auto extended = [&](std::string& target) {
            if (k + 2 < p.size() && p[k + 1] == "5") {
              target = "5;" + p[k + 2];
              k += 2;
            } else if (k + 4 < p.size() && p[k + 1] == "2") {
              target = "2;" + p[k + 2] + ";" + p[k + 3] + ";" + p[k + 4];
              k += 4;
            }
          };
          if (v == 0)
            fg = bg = "";
          else if (v == 39)
            fg = "";
          else if (v == 49)
            bg = "";
          else if (v == 38)
            extended(fg);
          else if (v == 48)
            extended(bg);
          else if (v >= 30 && v <= 37)
            fg = std::to_string(v - 30);
          else if (v >= 40 && v <= 47)
            bg = std::to_string(v - 40);
          else if (v >= 90 && v <= 97)
            fg = std::to_string(v - 90 + 8);
          else if (v >= 100 && v <= 107)
            bg = std::to_string(v - 100 + 8);
        }
        i = end + 1;
        continue;
      }
      const size_t len = cd::FirstUtf8(std::string_view(line).substr(i)).size;
      row.push_back({line.substr(i, len), fg, bg});
      i += len;
    }
    while (int(row.size()) < cols) row.push_back({" ", fg, bg});
    grid.push_back(row);
  }
  return grid;
}

char Name(const std::map<std::string, char>& names, const std::string& code) {
  auto it = names.find(code);
  return it == names.end() ? '?' : it->second;
}

// How a cell looks, quadrant by quadrant (top left, top right, bottom left, bottom right), in
// the letters `names` gives its colours; a character cell is "text".
std::string QuadrantLook(const PaneCell& c, const std::map<std::string, char>& names) {
  static const char* const kBlocks[16] = {" ", "▘", "▝", "▀", "▖", "▌", "▞", "▛",
                                          "▗", "▚", "▐", "▜", "▄", "▙", "▟", "█"};
  int mask = -1;
  for (int m = 0; m < 16; ++m)
    if (c.ch == kBlocks[m]) mask = m;
  if (mask < 0) return "text";
  std::string look;
  for (int q = 0; q < 4; ++q) look += Name(names, (mask >> q & 1) ? c.fg : c.bg);
  return look;
}

// The last of the private modes `mode` the program set or reset: 'h', 'l', or 0 when never.
char LastMode(const std::string& raw, const std::string& mode) {
  char last = 0;
  for (size_t at = raw.find("\x1b[?"); at != std::string::npos; at = raw.find("\x1b[?", at + 1)) {
    size_t end = at + 3;
    while (end < raw.size() && ((raw[end] >= '0' && raw[end] <= '9') || raw[end] == ';')) ++end;
    if (end >= raw.size() || (raw[end] != 'h' && raw[end] != 'l')) continue;
    std::stringstream ps(raw.substr(at + 3, end - at - 3));
    std::string m;
    while (std::getline(ps, m, ';'))
      if (m == mode) last = raw[end];
  }
  return last;
}

std::string Hex(const std::string& bytes) {
  std::string h;
  for (unsigned char c : bytes) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02x", c);
    h += buf;
    h += ' ';
  }
  return h;
}

// The 0-based row of the first pane line that holds `text`, or -1.
int RowOf(const std::string& capture, const std::string& text) {
  std::istringstream in(capture);
  std::string line;
  for (int row = 0; std::getline(in, line); ++row)
    if (line.find(text) != std::string::npos) return row;
  return -1;
}

// A tmux server of our own with one pane running the program.
class Pane {
 public:
  explicit Pane(const fs::path& dir) : dir_(dir) {
    static int counter = 0;
    socket_ = "cdterm-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  }
  ~Pane() {
    // The server leaves its socket behind when killed.
    std::string socket = Tmux({"display-message", "-p", "#{socket_path}"}).out;
    while (!socket.empty() && socket.back() == '\n') socket.pop_back();
    Tmux({"kill-server"});
    if (socket.find("/" + socket_) != std::string::npos) unlink(socket.c_str());
  }

  Output Tmux(std::vector<std::string> args, int timeoutMs = 10000) {
    std::vector<std::string> argv = {"tmux", "-u", "-L", socket_, "-f", "/dev/null"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunBounded(argv, timeoutMs);
  }

  // Starts the program with `env` (NAME=VALUE words) and `args` in a cols x rows pane whose
  // output is recorded from its first byte.
  bool Start(const std::vector<std::string>& env, const std::string& args, int cols = 80,
             int rows = 25, const char* binary = CIPHERDESK_BINARY) {
    // The pane's shell waits until the recording runs, notes its own id and the terminal's
    // settings, runs the program, then notes its status and the settings it left.
    const char* path = std::getenv("PATH");
    std::ofstream script(dir_ / "run.sh");
    script << "cd '" << dir_.string() << "'\n"
           << "i=0; while [ ! -e go ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n"
           << "echo $$ > pid\n"
           << "stty -g > stty-before\n"
           << "env -u DISPLAY -u WAYLAND_DISPLAY -u COLORTERM CIPHERDESK_DISPLAY=terminal"
           << " PATH='" << CIPHERDESK_FAKE_BIN_DIR << ":" << (path ? path : "/usr/bin:/bin") << "'"
           << " FAKE_PGP_ARGS=args FAKE_PGP_PID=toolpid";
    for (const std::string& e : env) script << " '" << e << "'";
    script << " '" << binary << "' " << args << "\n"
           << "echo $? > status.new\n"
           << "stty -g > stty-after\n"
           << "mv status.new status\n";
    script.close();
    const std::string command = "sh '" + (dir_ / "run.sh").string() + "'";
    if (Tmux({"new-session", "-d", "-x", std::to_string(cols), "-y", std::to_string(rows), "-s",
              "t", command})
            .status != 0)
      return false;
    Tmux({"set-option", "-g", "remain-on-exit", "on"});
    Tmux({"pipe-pane", "-t", "t", "-o", "cat >> '" + (dir_ / "raw").string() + "'"});
    std::ofstream(dir_ / "go") << "go";
    return true;
  }

  // An interactive shell with job control in a cols x rows pane, at its prompt "ready$ ", with
  // the program's environment; it notes its id and the terminal's settings. RunInShell then
  // types a command line at it.
  bool StartShell(const std::vector<std::string>& env, int cols = 80, int rows = 25) {
    const char* path = std::getenv("PATH");
    std::ofstream rc(dir_ / "rc");
    rc << "PS1='ready$ '\nunset HISTFILE\n"
       << "cd '" << dir_.string() << "'\n"
       << "echo $$ > pid\n"
       << "stty -g > stty-before\n"
       << "unset DISPLAY WAYLAND_DISPLAY COLORTERM\n"
       << "export CIPHERDESK_DISPLAY=terminal FAKE_PGP_ARGS=args FAKE_PGP_PID=toolpid"
       << " PATH='" << CIPHERDESK_FAKE_BIN_DIR << ":" << (path ? path : "/usr/bin:/bin") << "'";
    for (const std::string& e : env) rc << " '" << e << "'";
    rc << "\n";
    rc.close();
    const std::string command = "bash --noprofile --rcfile '" + (dir_ / "rc").string() + "' -i";
    if (Tmux({"new-session", "-d", "-x", std::to_string(cols), "-y", std::to_string(rows), "-s",
              "t", command})
            .status != 0)
      return false;
    Tmux({"set-option", "-g", "remain-on-exit", "on"});
    Tmux({"pipe-pane", "-t", "t", "-o", "cat >> '" + (dir_ / "raw").string() + "'"});
    return WaitForText("ready$");
  }
  void RunInShell(const std::string& line) {
    Keys(line);
    Bytes("\r");
  }
  // The program run from that shell, the way the pane's script runs it; the shell notes its
  // status and the terminal's settings afterwards (WaitForEnd and ExpectModesRestored read them).
  void RunProgramInShell(const std::string& args) {
    RunInShell("'" + std::string(CIPHERDESK_BINARY) + "' " + args);
  }
  void NoteEndInShell() {
    RunInShell("echo $? > status.new; stty -g > stty-after; mv status.new status");
  }

  // How often a process has given up the processor (voluntary and not), or -1 when it has gone.
  static long ContextSwitches(pid_t pid) {
    std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    long n = -1;
    for (std::string line; std::getline(status, line);)
      if (line.find("ctxt_switches:") != std::string::npos)
        n = (n < 0 ? 0 : n) + std::atol(line.substr(line.find(':') + 1).c_str());
    return n;
  }

  // The state letter of a process (R, S, T...), or 0 when it has gone.
  static char State(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
  }

  std::string Capture(bool colours = false) {
    std::vector<std::string> args = {"capture-pane", "-p", "-t", "t"};
    if (colours) args.push_back("-e");
    return Tmux(args).out;
  }

  // Waits until the pane shows `text`.
  bool WaitForText(const std::string& text, int timeoutMs = 15000) {
    return WaitUntil([&] { return Capture().find(text) != std::string::npos; }, timeoutMs);
  }

  bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
  }

  std::string Format(const std::string& format) {
    std::string s = Tmux({"display-message", "-p", "-t", "t", format}).out;
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }

  // The program's exit status once it has ended (128 + the signal if a signal ended it), -1 if
  // it does not end in time. The pane's shell writes it down: tmux's own record of a pane's
  // status can lag behind the pane's end.
  int WaitForEnd(int timeoutMs = 10000) {
    const fs::path statusFile = dir_ / "status";
    if (!WaitUntil([&] { return !ReadFile(statusFile).empty(); }, timeoutMs)) {
      ADD_FAILURE() << "waited " << timeoutMs << " ms for the program to end; the pane shows:\n"
                    << Capture();
      return -1;
    }
    return std::atoi(ReadFile(statusFile).c_str());
  }

  // Presses `key` until the program ends (keys during a stop's short pause are emptied away);
  // its exit status, or -1 and a failure when it does not end within `timeoutMs`.
  int PressUntilEnd(const std::string& key, int timeoutMs = 10000) {
    const fs::path statusFile = dir_ / "status";
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
      Keys(key);
      if (WaitUntil([&] { return !ReadFile(statusFile).empty(); }, 300))
        return std::atoi(ReadFile(statusFile).c_str());
    }
    ADD_FAILURE() << "pressed " << key << " for " << timeoutMs
                  << " ms and the program did not end; the pane shows:\n"
                  << Capture();
    return -1;
  }

  // Sends `sig` to the program; false when the program's process is not known (never kill(-1)).
  bool Signal(int sig) {
    const pid_t pid = ProgramPid();
    return pid > 1 && kill(pid, sig) == 0;
  }

  void Keys(const std::string& keys) { Tmux({"send-keys", "-t", "t", "-l", "--", keys}); }
  void Bytes(const std::string& bytes) {
    std::vector<std::string> args = {"send-keys", "-t", "t", "-H"};
    std::stringstream hs(Hex(bytes));
    std::string h;
    while (hs >> h) args.push_back(h);
    Tmux(args);
  }

  // The program runs as the only child of the pane's shell.
  std::string File(const std::string& name) { return ReadFile(dir_ / name); }

  pid_t ProgramPid() {
    const std::string shell = ReadFile(dir_ / "pid");
    const int sh = std::atoi(shell.c_str());
    if (sh <= 1) return -1;
    const std::string children =
        ReadFile("/proc/" + std::to_string(sh) + "/task/" + std::to_string(sh) + "/children");
    return pid_t(std::atoi(children.c_str()));
  }

  // The terminal's settings now, as `stty -g` writes them.
  std::string Settings() { return RunBounded({"stty", "-g", "-F", Format("#{pane_tty}")}).out; }

  // What the program wrote, once the recording has caught up with its end.
  std::string Raw() {
    WaitUntil([&] { return ReadFile(dir_ / "raw").find("\x1b[?1049l") != std::string::npos; },
              10000);
    return ReadFile(dir_ / "raw");
  }

 private:
  fs::path dir_;
  std::string socket_;
};

// An SGR mouse report for the cell (col, row).
std::string SgrPress(int col, int row) {
  return "\x1b[<0;" + std::to_string(col) + ";" + std::to_string(row) + "M";
}
std::string SgrRelease(int col, int row) {
  return "\x1b[<0;" + std::to_string(col) + ";" + std::to_string(row) + "m";
}

const std::map<std::string, char> k256 = {
    {"5;248", '.'}, {"5;231", 'W'}, {"5;240", 'D'}, {"5;19", 'B'}};
const std::map<std::string, char> kDirect = {
    {"2;170;170;170", '.'}, {"2;255;255;255", 'W'}, {"2;85;85;85", 'D'}, {"2;0;0;170", 'B'}};
const std::map<std::string, char> k16 = {{"7", '.'}, {"15", 'W'}, {"8", 'D'}, {"4", 'B'}};

class TerminalEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    dir_ = fs::temp_directory_path() /
           ("cipherdesk-terminal-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    pane_ = std::make_unique<Pane>(dir_);
  }
  void TearDown() override {
    pane_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // The main menu has been drawn (its last row is up).
  bool WaitForMainMenu() { return pane_->WaitForText("Menu shell: cipherdesk"); }
  // What a person sees: each cell's character and background, and the colour of a character.
  std::string Seen() {
    std::string look;
    for (const auto& row : ParseCapture(pane_->Capture(true), 80))
      for (const PaneCell& c : row)
        look += c.ch + "/" + c.bg + "/" + (c.ch == " " ? "" : c.fg) + ";";
    return look;
  }

  // The main menu (its picture at pane column col0, row row0) has read what was sent before: a
  // click on Decryption opens that menu only once the input ahead of it has been taken, and a
  // click on its Main Menu button brings the main menu back for what the test does next.
  void MarkMainMenu(int col0 = 0, int row0 = 0) {
    pane_->Bytes(SgrPress(37 + col0, 10 + row0) + SgrRelease(37 + col0, 10 + row0));
    ASSERT_TRUE(pane_->WaitForText("Detach signature certificate")) << pane_->Capture();
    EXPECT_EQ(pane_->Format("#{pane_dead}"), "0");
    pane_->Bytes(SgrPress(8 + col0, 3 + row0) + SgrRelease(8 + col0, 3 + row0));
    ASSERT_TRUE(WaitForMainMenu()) << pane_->Capture();
  }

  // The first button (rows 5 to 7) as raised: highlight above and left, shadow below and
  // right, face behind the label, and the heading text in blue on the light grey screen.
  void ExpectMainMenuPicture(const std::map<std::string, char>& names, int cols = 80, int row0 = 0,
                             int col0 = 0) {
    const PaneGrid g0 = ParseCapture(pane_->Capture(true), cols);
    ASSERT_GE(g0.size(), size_t(24 + row0));
    // The screen's cells, wherever the picture lies in the pane.
    auto g = [&](int r, int c) -> const PaneCell& {
      return g0[size_t(r + row0)][size_t(c + col0)];
    };
    EXPECT_EQ(QuadrantLook(g(4, 34), names), "..WW");  // top edge: highlight below the ground
    EXPECT_EQ(QuadrantLook(g(5, 28), names), "W.W.");  // left edge
    EXPECT_EQ(QuadrantLook(g(6, 34), names), "DD..");  // bottom edge: shadow band
    EXPECT_EQ(QuadrantLook(g(5, 46), names), "D.D.");  // right edge
    EXPECT_EQ(QuadrantLook(g(5, 30), names), "....");  // face behind the label's blanks
    // "Encryption" at row 6: blue text on the grey ground (its E is a hotkey in keyboard mode).
    const PaneCell& n = g(5, 33);
    EXPECT_EQ(n.ch, "n");
    EXPECT_EQ(Name(names, n.fg), 'B');
    EXPECT_EQ(Name(names, n.bg), '.');
    std::string heading;
    for (int c = 25; c < 48; ++c) heading += g(0, c).ch;
    EXPECT_EQ(heading, "Pretty Good Privacy 2.3");
    EXPECT_EQ(Name(names, g(0, 25).fg), 'B');
  }

  // The alternate screen, the hidden cursor and (when the mouse was used) mouse reporting were
  // switched on, and at the end all of them were switched back.
  void ExpectModesRestored(bool mouseUsed = true) {
    // The terminal's settings (raw mode off, echo back) as they were before.
    EXPECT_FALSE(pane_->File("stty-before").empty());
    EXPECT_EQ(pane_->File("stty-after"), pane_->File("stty-before"));
    const std::string raw = pane_->Raw();
    EXPECT_NE(raw.find("\x1b[?1049h"), std::string::npos);
    EXPECT_NE(raw.find("\x1b[?25l"), std::string::npos);
    // Keyboard operation leaves the terminal's mouse alone.
    EXPECT_EQ(raw.find("\x1b[?1002h") != std::string::npos, mouseUsed);
    EXPECT_EQ(LastMode(raw, "1000"), 'l');
    EXPECT_EQ(LastMode(raw, "1002"), 'l');
    EXPECT_EQ(LastMode(raw, "1006"), 'l');
    EXPECT_EQ(LastMode(raw, "25"), 'h');
    EXPECT_EQ(LastMode(raw, "1049"), 'l');
    // Colours reset, and none set after that.
    const size_t reset = raw.rfind("\x1b[m");
    ASSERT_NE(reset, std::string::npos);
    EXPECT_EQ(raw.find("\x1b[38;", reset), std::string::npos);
    EXPECT_EQ(raw.find("\x1b[48;", reset), std::string::npos);
  }

  fs::path dir_;
  std::unique_ptr<Pane> pane_;
};

TEST_F(TerminalEndToEnd, KeyboardModeShowsTheMenuAndXEnds) {
  ASSERT_TRUE(pane_->Start({"TERM=xterm-256color"}, "-M"));
  ASSERT_TRUE(pane_->WaitForText("Pretty Good Privacy 2.3"));
  ASSERT_TRUE(WaitForMainMenu());
  ExpectMainMenuPicture(k256);
  // Hotkeys in light blue; the cursor is hidden in the menu.
  const PaneGrid g = ParseCapture(pane_->Capture(true), 80);
  EXPECT_EQ(g[17][36].ch, "x");
  EXPECT_EQ(g[17][36].fg, "5;63");
  EXPECT_EQ(pane_->Format("#{cursor_flag}"), "0");
  EXPECT_EQ(pane_->Format("#{mouse_any_flag}"), "0");
  pane_->Keys("x");
  EXPECT_EQ(pane_->WaitForEnd(), 0);
  ExpectModesRestored(false);
}

TEST_F(TerminalEndToEnd, ClickOnExitEnds) {
  ASSERT_TRUE(pane_->Start({"TERM=xterm-256color"}, ""));
  ASSERT_TRUE(WaitForMainMenu());
  ExpectMainMenuPicture(k256);
  EXPECT_EQ(pane_->Format("#{mouse_any_flag} #{mouse_sgr_flag}"), "1 1");
  // A click elsewhere does nothing.
  pane_->Bytes(SgrPress(5, 5) + SgrRelease(5, 5));
  ASSERT_NO_FATAL_FAILURE(MarkMainMenu());
  // Press and release arrive in one read; the menu must still see the button down. Cell
  // (37, 18) has its centre (292, 245) inside Exit's hit area.
  pane_->Bytes(SgrPress(37, 18) + SgrRelease(37, 18));
  EXPECT_EQ(pane_->WaitForEnd(), 0);
  ExpectModesRestored();
}

TEST_F(TerminalEndToEnd, ClickOnExitsEdgeCellsEnds) {
  // Columns 29 and 46, rows 17 and 19 are the outermost cells whose centres hit Exit.
  ASSERT_TRUE(pane_->Start({"TERM=xterm-256color"}, ""));
  ASSERT_TRUE(WaitForMainMenu());
  pane_->Bytes(SgrPress(28, 18) + SgrRelease(28, 18));  // x 220: outside
  pane_->Bytes(SgrPress(37, 20) + SgrRelease(37, 20));  // y 273: outside
  ASSERT_NO_FATAL_FAILURE(MarkMainMenu());
  pane_->Bytes(SgrPress(46, 19) + SgrRelease(46, 19));
  EXPECT_EQ(pane_->WaitForEnd(), 0);
}

TEST_F(TerminalEndToEnd, TrueColourWhereTheTerminalSaysSo) {
  ASSERT_TRUE(pane_->Start({"TERM=xterm-256color", "COLORTERM=truecolor"}, "-M"));
  ASSERT_TRUE(WaitForMainMenu());
  ExpectMainMenuPicture(kDirect);
  pane_->Keys("X");
  EXPECT_EQ(pane_->WaitForEnd(), 0);
}

TEST_F(TerminalEndToEnd, SixteenColoursOnAnEightColourDescription) {
  ASSERT_TRUE(pane_->Start({"TERM=xterm"}, "-M"));
  ASSERT_TRUE(WaitForMainMenu());
  ExpectMainMenuPicture(k16);
  pane_->Keys("x");
  EXPECT_EQ(pane_->WaitForEnd(), 0);
}

TEST_F(TerminalEndToEnd, SigtermRestoresTheTerminal) {
  ASSERT_TRUE(pane_->Start({"TERM=xterm-256color"}, ""));
  ASSERT_TRUE(WaitForMainMenu());
  const pid_t pid = pane_->ProgramPid();
  ASSERT_GT(pid, 1);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  // The program ends the orderly way (through its next wait, restoring the display), with the
  // status of the signal.
  EXPECT_EQ(pane_->WaitForEnd(), 128 + SIGTERM);
  ExpectModesRestored();
  // Restored by the device's destructor, not by the signal handler (which cancels first).
  EXPECT_EQ(pane_->Raw().find('\x18'), std::string::npos);
}

TEST_F(TerminalEndToEnd, SignalAfterTheFirstRestoresAndEndsAtOnce) {
  ASSERT_TRUE(pane_->Start({"TERM=xterm-256color"}, ""));
  ASSERT_TRUE(WaitForMainMenu());
  const pid_t pid = pane_->ProgramPid();
  ASSERT_GT(pid, 1);
  // Two signals waiting when the program resumes: the first (the lower number, SIGHUP) asks
  // the waiting machine to close; the second finds that under way, restores the terminal in
  // its handler and ends the program by its own default action.
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  ASSERT_EQ(kill(pid, SIGHUP), 0);
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  EXPECT_EQ(pane_->WaitForEnd(), 128 + SIGTERM);
  ExpectModesRestored();
  EXPECT_NE(pane_->Raw().find('\x18'), std::string::npos);
}

TEST_F(TerminalEndToEnd, SighupDuringTheTitleRestoresTheTerminal) {
  ASSERT_TRUE(pane_->Start({"TERM=xterm-256color"}, ""));
  ASSERT_TRUE(pane_->WaitForText("Public-key encryption for the masses."));
  ASSERT_TRUE(pane_->Signal(SIGHUP)) << "the program's process is not known";
  EXPECT_EQ(pane_->WaitForEnd(), 128 + SIGHUP);
  ExpectModesRestored(false);  // the mouse driver is reset only after the title
}

TEST_F(TerminalEndToEnd, SmallTerminalAsksToBeEnlargedAndCarriesOn) {
  ASSERT_TRUE(pane_->Start({"TERM=xterm-256color"}, "-M", 70, 20));
  ASSERT_TRUE(pane_->WaitForText("Please enlarge the terminal to at least 80 x 24 (now 70 x 20)"));
  pane_->Tmux({"resize-window", "-t", "t", "-x", "80", "-y", "25"});
  ASSERT_TRUE(WaitForMainMenu());
  ExpectMainMenuPicture(k256);
  // Larger than needed: the picture is centred, as the window letterboxes it.
  pane_->Tmux({"resize-window", "-t", "t", "-x", "100", "-y", "30"});
  ASSERT_TRUE(pane_->WaitUntil(
      [&] { return RowOf(pane_->Capture(), "Pretty Good Privacy 2.3") == 2; }, 5000))
      << "the menu did not move to the middle of a 100 x 30 terminal:\n"
      << pane_->Capture();
  ExpectMainMenuPicture(k256, 100, 2, 10);
  pane_->Keys("x");
  EXPECT_EQ(pane_->WaitForEnd(), 0);
  ExpectModesRestored(false);
}

TEST_F(TerminalEndToEnd, LargeTerminalShowsThePictureCentredAndClicksFindItsButtons) {
  ASSERT_TRUE(pane_->Start({"TERM=xterm-256color"}, "", 120, 41));
  ASSERT_TRUE(WaitForMainMenu());
  // (120 - 80) / 2 = 20 columns and (41 - 25) / 2 = 8 rows before the picture.
  ExpectMainMenuPicture(k256, 120, 8, 20);
  EXPECT_EQ(RowOf(pane_->Capture(), "Pretty Good Privacy 2.3"), 8);
  // Exit's cell (37, 18) of the screen is the pane's (57, 26); the screen's own (37, 18) of
  // the pane lies above the picture and hits nothing.
  pane_->Bytes(SgrPress(37, 18) + SgrRelease(37, 18));
  ASSERT_NO_FATAL_FAILURE(MarkMainMenu(20, 8));
  pane_->Bytes(SgrPress(57, 26) + SgrRelease(57, 26));
  EXPECT_EQ(pane_->WaitForEnd(), 0);
  ExpectModesRestored();
}

TEST_F(TerminalEndToEnd, KeysAndClicksBehindTheEnlargeMessageAreDropped) {
  ASSERT_TRUE(pane_->Start({"TERM=xterm-256color"}, "-M"));
  ASSERT_TRUE(WaitForMainMenu());
  pane_->Tmux({"resize-window", "-t", "t", "-x", "60", "-y", "20"});
  ASSERT_TRUE(pane_->WaitForText("Please enlarge the terminal"));
  // "x" would end the program and "d" open the Decryption menu; a click on Exit's cell too.
  pane_->Keys("dx");
  pane_->Bytes(SgrPress(37, 18) + SgrRelease(37, 18));
  // Two more small sizes: the message of the second shows once the loop has gone round after
  // the first, whose wake read the keys and the click (they came before either).
  pane_->Tmux({"resize-window", "-t", "t", "-x", "61", "-y", "20"});
  pane_->Tmux({"resize-window", "-t", "t", "-x", "62", "-y", "20"});
  ASSERT_TRUE(pane_->WaitForText("(now 62 x 20)")) << pane_->Capture();
  EXPECT_EQ(pane_->Format("#{pane_dead}"), "0");
  pane_->Tmux({"resize-window", "-t", "t", "-x", "80", "-y", "25"});
  ASSERT_TRUE(WaitForMainMenu());
  // Nothing typed behind the message was kept for later: "e", typed now, is the first key the
  // main menu reads, and opens the Encryption menu.
  pane_->Keys("e");
  ASSERT_TRUE(pane_->WaitForText("Encrypt a message to several people")) << pane_->Capture();
  EXPECT_EQ(pane_->Capture().find("Detach signature certificate"), std::string::npos);
  EXPECT_EQ(pane_->Format("#{pane_dead}"), "0");
  pane_->Keys("x");
  EXPECT_EQ(pane_->WaitForEnd(), 0);
}

TEST_F(TerminalEndToEnd, NoMouseReportingWhenTheMouseIsOff) {
  ASSERT_TRUE(pane_->Start({"TERM=xterm-256color", "CIPHERDESK_MOUSE=none"}, ""));
  ASSERT_TRUE(pane_->WaitForText("Cannot open mouse, defaulting to keyboard operation."));
  ASSERT_TRUE(WaitForMainMenu());
  EXPECT_EQ(pane_->Format("#{mouse_any_flag}"), "0");
  pane_->Keys("x");
  EXPECT_EQ(pane_->WaitForEnd(), 0);
  EXPECT_EQ(LastMode(pane_->Raw(), "1002"), 0);
}

// The 0-based row of the first pane line that starts with `text`, or -1.
int RowStartingWith(const std::string& capture, const std::string& text) {
  std::istringstream in(capture);
  std::string line;
  for (int row = 0; std::getline(in, line); ++row)
    if (line.rfind(text, 0) == 0) return row;
  return -1;
}

bool HasLine(const std::string& capture, const std::string& text) {
  std::istringstream in(capture);
  std::string line;
  while (std::getline(in, line))
    if (line == text) return true;
  return false;
}

// Answers the Decryption form: an answer typed, dropped with Esc, typed again with a mistake
// mended by Backspace; no to the screen-only question; an output name. Leaves the program
// waiting for a key after the command.
void AnswerDecryptForm(Pane& pane) {
  // Captures leave out trailing blanks: the prompt's own last blank is waited for as the cursor.
  const std::string prompt = " Name of file to decrypt ? ", shown = " Name of file to decrypt ?";
  ASSERT_TRUE(pane.WaitForText(shown));
  // The cursor shows where the answer is typed.
  const int row = RowStartingWith(pane.Capture(), shown);
  ASSERT_GE(row, 0);
  EXPECT_EQ(pane.Format("#{cursor_flag} #{cursor_x} #{cursor_y}"),
            "1 " + std::to_string(prompt.size()) + " " + std::to_string(row));
  pane.Keys("junk");
  ASSERT_TRUE(pane.WaitForText(prompt + "junk"));
  pane.Bytes("\x1b");  // a lone Esc: the line typed so far goes
  ASSERT_TRUE(pane.WaitUntil([&] { return HasLine(pane.Capture(), shown); }, 5000));
  pane.Keys("secret.pgx");
  pane.Bytes("\x7f");
  pane.Keys("p");
  ASSERT_TRUE(pane.WaitForText(prompt + "secret.pgp"));
  EXPECT_EQ(pane.Format("#{cursor_x}"), std::to_string(prompt.size() + 10));
  pane.Bytes("\r");
  ASSERT_TRUE(pane.WaitForText(" Display decrypted message to screen only (Enter = no) ?"));
  pane.Bytes("\r");
  ASSERT_TRUE(pane.WaitForText(" Output file name (Enter = default) ?"));
  pane.Keys("plain.txt");
  pane.Bytes("\r");
  ASSERT_TRUE(pane.WaitForText("<Press any key to continue>"));
  // The stand-in tool ran with the line the answers built, and its output is on the screen.
  EXPECT_EQ(pane.File("args"), "secret.pgp\n-o\nplain.txt\n--\n");
  EXPECT_TRUE(HasLine(pane.Capture(), "fake pgp: 3 arguments")) << pane.Capture();
  // Colours 7 on 0 while the command's screen shows: the palette change reached the terminal.
  const PaneGrid g = ParseCapture(pane.Capture(true), 80);
  ASSERT_GE(g.size(), 25u);
  EXPECT_EQ(g[23][0].ch, "<");
  EXPECT_EQ(g[23][0].fg, "5;248");
  EXPECT_EQ(g[23][0].bg, "5;16");
  EXPECT_EQ(g[10][40].bg, "5;16");
  EXPECT_EQ(pane.Format("#{cursor_flag}"), "0");
}

// 80 x 24, the default size of most terminals: rows 1 to 24 shown, and the command gets a
// terminal of 24 rows, told when that changes.
TEST_F(TerminalEndToEnd, EightyByTwentyFourRunsAFormAndItsCommandIn24Rows) {
  // The trap is set before the size is shown: the test resizes as soon as it sees the size.
  std::ofstream(dir_ / "sizes.sh") << "#!/bin/sh\n"
                                      "resized=\n"
                                      "trap 'echo \"resized to $(stty size)\"; resized=1' WINCH\n"
                                      "stty size\n"
                                      "i=0\n"
                                      "while [ -z \"$resized\" ] && [ $i -lt 150 ]; do\n"
                                      "  sleep 0.1; i=$((i+1))\n"
                                      "done\n";
  fs::permissions(dir_ / "sizes.sh", fs::perms::owner_all);
  ASSERT_TRUE(pane_->Start({"TERM=xterm-256color", "COMSPEC=" + (dir_ / "sizes.sh").string()}, "-M",
                           80, 24));
  ASSERT_TRUE(WaitForMainMenu());
  EXPECT_EQ(pane_->Capture().find("Please enlarge"), std::string::npos);
  ExpectMainMenuPicture(k256);
  pane_->Keys("d");
  ASSERT_TRUE(pane_->WaitForText("Detach signature certificate"));
  pane_->Keys("1");
  ASSERT_TRUE(pane_->WaitForText(" Name of file to decrypt ?"));
  pane_->Keys("secret.pgp");
  pane_->Bytes("\r");
  ASSERT_TRUE(pane_->WaitForText(" Display decrypted message to screen only (Enter = no) ?"));
  pane_->Bytes("\r");
  ASSERT_TRUE(pane_->WaitForText(" Output file name (Enter = default) ?"));
  pane_->Bytes("\r");
  ASSERT_TRUE(pane_->WaitUntil([&] { return HasLine(pane_->Capture(), "24 80"); }, 10000))
      << "the command's terminal is not 24 x 80:\n"
      << pane_->Capture();
  pane_->Tmux({"resize-window", "-t", "t", "-x", "80", "-y", "25"});
  ASSERT_TRUE(pane_->WaitForText("resized to 25 80")) << pane_->Capture();
  ASSERT_TRUE(pane_->WaitForText("<Press any key to continue>"));
  pane_->Tmux({"resize-window", "-t", "t", "-x", "80", "-y", "24"});
  ASSERT_TRUE(pane_->WaitUntil(
      [&] { return RowOf(pane_->Capture(), "<Press any key to continue>") == 23; }, 5000))
      << pane_->Capture();
  pane_->Keys(" ");
  ASSERT_TRUE(pane_->WaitForText("Detach signature certificate"));
  pane_->Keys("x");
  EXPECT_EQ(pane_->WaitForEnd(), 0);
  ExpectModesRestored(false);
}

TEST_F(TerminalEndToEnd, DecryptionFormWithKeys) {
  ASSERT_TRUE(pane_->Start({"TERM=xterm-256color"}, "-M"));
  ASSERT_TRUE(WaitForMainMenu());
  pane_->Keys("d");
  ASSERT_TRUE(pane_->WaitForText("Detach signature certificate"));
  pane_->Keys("1");
  ASSERT_NO_FATAL_FAILURE(AnswerDecryptForm(*pane_));
  pane_->Keys(" ");
  // Back in the Decryption menu, on the light grey screen again.
  ASSERT_TRUE(pane_->WaitForText("Detach signature certificate"));
  EXPECT_EQ(ParseCapture(pane_->Capture(true), 80)[10][60].bg, "5;248");
  pane_->Keys("x");
  EXPECT_EQ(pane_->WaitForEnd(), 0);
  ExpectModesRestored(false);
}

// The Encryption menu's six numbered buttons lie at four different heights of the text grid;
// the terminal shows them all alike, as raised buttons.
TEST_F(TerminalEndToEnd, EveryButtonOfASubmenuLooksTheSame) {
  ASSERT_TRUE(pane_->Start({"TERM=xterm-256color"}, "-M"));
  ASSERT_TRUE(WaitForMainMenu());
  pane_->Keys("e");
  ASSERT_TRUE(pane_->WaitForText("Create a detached signature certificate"));
  const PaneGrid g = ParseCapture(pane_->Capture(true), 80);
  ASSERT_GE(g.size(), size_t(24));
  // Rows 1 and 3 of each button's cells, columns 17 to 23; row 2 holds the digit.
  const std::string wantTop = ".... ...W ..WW ..WW ..W. ..D. ....";
  const std::string wantBottom = ".... .W.. .D.. DD.. DD.. D... ....";
  for (int top : {4, 7, 10, 13, 16, 19}) {
    SCOPED_TRACE("button on rows " + std::to_string(top + 1) + " to " + std::to_string(top + 3));
    std::string looks[2];
    for (int r = 0; r < 2; ++r)
      for (int c = 16; c <= 22; ++c) {
        if (c > 16) looks[r] += ' ';
        looks[r] += QuadrantLook(g[size_t(top + 2 * r)][size_t(c)], k256);
      }
    EXPECT_EQ(looks[0], wantTop);
    EXPECT_EQ(looks[1], wantBottom);
    EXPECT_EQ(QuadrantLook(g[size_t(top + 1)][17], k256), ".W.W");  // the left edge
    EXPECT_EQ(QuadrantLook(g[size_t(top + 1)][21], k256), "D.D.");  // the right edge
  }
  pane_->Keys("x");
  EXPECT_EQ(pane_->WaitForEnd(), 0);
}

// Clicks of a person's length: press, 120 ms, release. The press that chose is still down when
// the next menu polls, with the pointer over one of its buttons; it must choose nothing there.
TEST_F(TerminalEndToEnd, ClicksOfAPersonsLengthChooseOneButtonEach) {
  const std::string mainMenu = "Menu shell: cipherdesk",
                    decryption = "Detach signature certificate", keys = "Viewing Keys",
                    keyring = "Generate a public/private key pair", verification = "Issue a";
  const struct Step {
    int col, row;       // the cell clicked
    std::string shows;  // afterwards
  } routes[][4] = {
      // Decryption (centre 292, 133), its Main Menu (60, 35); the reset puts the pointer on Key
      // Management, whose menu has Key Verification under the same place.
      {{37, 10, decryption}, {8, 3, mainMenu}, {0, 0, ""}},
      // Key Management (292, 189) over the third wide button of its menu; Keyring Manipulation
      // (292, 77); both back buttons.
      {{37, 14, keys}, {37, 6, keyring}, {8, 3, keys}, {8, 3, mainMenu}},
  };
  for (const auto& route : routes) {
    SCOPED_TRACE(route[0].shows);
    pane_ = std::make_unique<Pane>(dir_);
    fs::remove(dir_ / "status");
    fs::remove(dir_ / "go");
    ASSERT_TRUE(pane_->Start({"TERM=xterm-256color"}, ""));
    ASSERT_TRUE(WaitForMainMenu());
    for (const Step& step : route) {
      if (step.shows.empty()) break;
      // Clicks a person means one by one, not a double click: two clicks on the same place
      // within the double-click time choose once.
      if (&step != route) std::this_thread::sleep_for(std::chrono::milliseconds(600));
      pane_->Bytes(SgrPress(step.col, step.row));
      std::this_thread::sleep_for(std::chrono::milliseconds(120));
      pane_->Bytes(SgrRelease(step.col, step.row));
      ASSERT_TRUE(pane_->WaitForText(step.shows)) << "never showed: " << step.shows << "\n"
                                                  << pane_->Capture();
      EXPECT_EQ(pane_->Capture().find(verification), std::string::npos) << pane_->Capture();
    }
    pane_->Bytes(SgrPress(37, 18) + SgrRelease(37, 18));  // the main menu's Exit
    EXPECT_EQ(pane_->WaitForEnd(), 0) << pane_->Capture();
  }
}

// A double click on Key Management opens that menu only: the second press, 90 ms after the
// first, is dropped though the new menu has a button under it. A press after the double-click
// time chooses as ever.
TEST_F(TerminalEndToEnd, ADoubleClickOpensOneMenu) {
  ASSERT_TRUE(pane_->Start({"TERM=xterm-256color"}, ""));
  ASSERT_TRUE(WaitForMainMenu());
  for (int click = 0; click < 2; ++click) {
    if (click) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pane_->Bytes(SgrPress(37, 14));
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    pane_->Bytes(SgrRelease(37, 14));
  }
  ASSERT_TRUE(pane_->WaitForText("Viewing Keys")) << pane_->Capture();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(pane_->Capture().find("Issue a"), std::string::npos) << pane_->Capture();
  pane_->Bytes(SgrPress(37, 14));
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  pane_->Bytes(SgrRelease(37, 14));
  EXPECT_TRUE(pane_->WaitForText("Issue a")) << pane_->Capture();
  pane_->Bytes(SgrPress(73, 3) + SgrRelease(73, 3));  // Exit
  EXPECT_EQ(pane_->WaitForEnd(), 0);
}

TEST_F(TerminalEndToEnd, DecryptionFormWithClicks) {
  ASSERT_TRUE(pane_->Start({"TERM=xterm-256color"}, ""));
  ASSERT_TRUE(WaitForMainMenu());
  // Decryption: cell (37, 10) has its centre (292, 133) in x 228-364, y 116-147.
  pane_->Bytes(SgrPress(37, 10) + SgrRelease(37, 10));
  ASSERT_TRUE(pane_->WaitForText("Detach signature certificate"));
  // Button 1: cell (19, 6) has its centre (148, 77) in x 141-163, y 68-99.
  pane_->Bytes(SgrPress(19, 6) + SgrRelease(19, 6));
  ASSERT_NO_FATAL_FAILURE(AnswerDecryptForm(*pane_));
  pane_->Keys(" ");
  ASSERT_TRUE(pane_->WaitForText("Detach signature certificate"));
  // The submenu's Exit: cell (73, 3), centre (580, 35).
  pane_->Bytes(SgrPress(73, 3) + SgrRelease(73, 3));
  EXPECT_EQ(pane_->WaitForEnd(), 0);
  ExpectModesRestored();
}

// Ctrl+\ stands for Ctrl+Break, Ctrl+C breaks a question; either stops the program with its
// message, a key ends it, and the terminal is restored after a stop as after Exit.
TEST_F(TerminalEndToEnd, CtrlBackslashInTheMenuStops) {
  ASSERT_TRUE(pane_->Start({"TERM=xterm-256color"}, "-M"));
  ASSERT_TRUE(WaitForMainMenu());
  pane_->Bytes("\x1c");
  ASSERT_TRUE(pane_->WaitForText("Hit any key to return to system"));
  EXPECT_NE(pane_->Capture().find("*Break*"), std::string::npos);
  EXPECT_EQ(pane_->PressUntilEnd("q"), 1);
  ExpectModesRestored(false);
}

TEST_F(TerminalEndToEnd, CtrlCWhileAnsweringStops) {
  ASSERT_TRUE(pane_->Start({"TERM=xterm-256color"}, "-M"));
  ASSERT_TRUE(WaitForMainMenu());
  pane_->Keys("d");
  ASSERT_TRUE(pane_->WaitForText("Detach signature certificate"));
  pane_->Keys("2");
  ASSERT_TRUE(pane_->WaitForText(" Name of encrypted file ?"));
  pane_->Keys("half");
  pane_->Bytes("\x03");
  ASSERT_TRUE(pane_->WaitForText("Hit any key to return to system"));
  EXPECT_EQ(pane_->Format("#{cursor_flag}"), "0");
  EXPECT_EQ(pane_->PressUntilEnd("q"), 1);
  ExpectModesRestored(false);
}

TEST_F(TerminalEndToEnd, SigtermWhileAnsweringRestoresTheTerminal) {
  ASSERT_TRUE(pane_->Start({"TERM=xterm-256color"}, "-M"));
  ASSERT_TRUE(WaitForMainMenu());
  pane_->Keys("d");
  ASSERT_TRUE(pane_->WaitForText("Detach signature certificate"));
  pane_->Keys("2");
  ASSERT_TRUE(pane_->WaitForText(" Name of encrypted file ?"));
  ASSERT_EQ(pane_->Format("#{cursor_flag}"), "1");
  ASSERT_TRUE(pane_->Signal(SIGTERM)) << "the program's process is not known";
  EXPECT_EQ(pane_->WaitForEnd(), 128 + SIGTERM);
  ExpectModesRestored(false);
}

// Starts the Decryption form in keyboard mode and gives `file` as the file name and Enter to the
// other two questions: the stand-in tool is run as "pgp FILE".
void RunToolThroughTheForm(Pane& pane, const std::string& file) {
  ASSERT_TRUE(pane.WaitForText("Menu shell: cipherdesk"));
  pane.Keys("d");
  ASSERT_TRUE(pane.WaitForText("Detach signature certificate"));
  pane.Keys("1");
  ASSERT_TRUE(pane.WaitForText(" Name of file to decrypt ?"));
  pane.Keys(file);
  pane.Bytes("\r");
  ASSERT_TRUE(pane.WaitForText(" Display decrypted message to screen only (Enter = no) ?"));
  pane.Bytes("\r");
  ASSERT_TRUE(pane.WaitForText(" Output file name (Enter = default) ?"));
  pane.Bytes("\r");
}

TEST_F(TerminalEndToEnd, KeysReachARunningCommand) {
  ASSERT_TRUE(pane_->Start({"TERM=xterm-256color"}, "-M"));
  ASSERT_NO_FATAL_FAILURE(RunToolThroughTheForm(*pane_, "-key"));
  ASSERT_TRUE(pane_->WaitForText("key?"));
  pane_->Keys("k");
  ASSERT_TRUE(pane_->WaitForText("got k"));
  ASSERT_TRUE(pane_->WaitForText("<Press any key to continue>"));
  pane_->Keys(" ");
  ASSERT_TRUE(pane_->WaitForText("Detach signature certificate"));
  pane_->Keys("x");
  EXPECT_EQ(pane_->WaitForEnd(), 0);
  ExpectModesRestored(false);
}

// The stand-in tool records what reaches it ("-record") with the DEC private modes `modes` on,
// in keyboard operation on a cols x rows pane; `send` gives it its input once it is recording.
// Returns what it read, and leaves the program at the menu it came from.
std::string RecordedByTheCommand(Pane& pane, const fs::path& dir, const std::string& modes,
                                 const std::function<void()>& send, int cols = 80, int rows = 25) {
  const std::string record = (dir / "record").string();
  fs::remove(record);
  EXPECT_TRUE(
      pane.Start({"TERM=xterm-256color", "FAKE_PGP_MODES=" + modes, "FAKE_PGP_RECORD=" + record},
                 "-M", cols, rows));
  RunToolThroughTheForm(pane, "-record");
  EXPECT_TRUE(pane.WaitForText("recording"));
  send();
  // Everything sent has been read once a q sent after it ends the recording.
  pane.Keys("q");
  EXPECT_TRUE(pane.WaitForText("recorded"));
  EXPECT_TRUE(pane.WaitForText("<Press any key to continue>"));
  pane.Keys(" ");
  EXPECT_TRUE(pane.WaitForText("Detach signature certificate"));
  return ReadFile(record);
}

// tmux's paste-buffer -p brackets a paste for a program that asked for it, as ours does; the
// command gets the markers only when it asked for them, with the line end as CR.
TEST_F(TerminalEndToEnd, APasteReachesTheCommandBracketedWhenItAskedForIt) {
  struct Case {
    const char* modes;
    std::string got;
  } cases[] = {{"2004", "\x1b[200~echo hi\r\x1b[201~"}, {"", "echo hi\r"}};
  for (const Case& c : cases) {
    if (&c != cases) pane_ = std::make_unique<Pane>(dir_);  // a pane of its own for each case
    fs::remove(dir_ / "status");
    const std::string got = RecordedByTheCommand(*pane_, dir_, c.modes, [&] {
      pane_->Tmux({"set-buffer", "-b", "cd", "echo hi\n"});
      pane_->Tmux({"paste-buffer", "-p", "-b", "cd", "-t", "t"});
    });
    EXPECT_EQ(got, c.got) << "modes " << c.modes;
    pane_->Keys("x");
    EXPECT_EQ(pane_->WaitForEnd(), 0);
  }
}

// What people met: a line pasted into bash on the run screen ran at once. Readline asks for
// bracketed paste, so the pasted line now waits for Enter.
TEST_F(TerminalEndToEnd, ALinePastedIntoBashWaitsForEnter) {
  if (RunBounded({"bash", "--version"}).status != 0) GTEST_SKIP() << "bash is not installed";
  // The command processor runs an interactive bash whatever the line.
  const fs::path processor = dir_ / "processor.sh";
  std::ofstream(processor) << "#!/bin/sh\nexec env PS1='cmd$ ' bash --norc --noprofile +o history"
                              " -i\n";
  fs::permissions(processor, fs::perms::owner_all);
  ASSERT_TRUE(pane_->Start({"TERM=xterm-256color", "COMSPEC=" + processor.string()}, "-M"));
  RunToolThroughTheForm(*pane_, "x");
  ASSERT_TRUE(pane_->WaitForText("cmd$"));
  pane_->Tmux({"set-buffer", "-b", "cd", "echo pasted-$((6*7))\n"});
  pane_->Tmux({"paste-buffer", "-p", "-b", "cd", "-t", "t"});
  ASSERT_TRUE(pane_->WaitForText("cmd$ echo pasted-$((6*7))"));
  // A comment typed after the paste: bash shows it only once it has dealt with the paste, and a
  // pasted line end that ran the line would have printed its output first.
  pane_->Keys("#mark");
  ASSERT_TRUE(pane_->WaitForText("#mark")) << pane_->Capture();
  EXPECT_EQ(pane_->Capture().find("pasted-42"), std::string::npos) << pane_->Capture();
  pane_->Bytes("\r");
  EXPECT_TRUE(pane_->WaitForText("pasted-42"));
  pane_->Keys("exit");
  pane_->Bytes("\r");
  ASSERT_TRUE(pane_->WaitForText("<Press any key to continue>"));
  pane_->Keys(" ");
  ASSERT_TRUE(pane_->WaitForText("Detach signature certificate"));
  pane_->Keys("x");
  EXPECT_EQ(pane_->WaitForEnd(), 0);
}

// SGR reports sent to our display reach a command that asked for the mouse, in cells of the run
// screen (the picture starts 10 columns and 3 rows into this pane) and in the encoding it asked
// for. In keyboard operation the terminal reports the mouse only while the command wants it.
TEST_F(TerminalEndToEnd, MouseReportsReachTheCommandInItsEncoding) {
  auto sgr = [](int code, int col, int row, char final) {
    return "\x1b[<" + std::to_string(code) + ";" + std::to_string(col + 10) + ";" +
           std::to_string(row + 3) + final;
  };
  // Press at (5, 3), drag to (6, 3), release, wheel up, Ctrl with the right button at (80, 25),
  // then a move with no button held to (1, 1).
  const std::string reports = sgr(0, 5, 3, 'M') + sgr(32, 6, 3, 'M') + sgr(0, 6, 3, 'm') +
                              sgr(64, 6, 3, 'M') + sgr(18, 80, 25, 'M') + sgr(18, 80, 25, 'm') +
                              sgr(35, 1, 1, 'M');
  struct Case {
    const char* modes;
    std::string got;
    bool moves;  // whether the terminal is asked to report every move
  } cases[] = {
      {"1002,1006",
       "\x1b[<0;5;3M\x1b[<32;6;3M\x1b[<0;6;3m\x1b[<64;6;3M\x1b[<18;80;25M\x1b[<18;80;25m", false},
      // Normal tracking in the X10 form: no drag, and a release does not say which button.
      {"1000", "\x1b[M %#\x1b[M#&#\x1b[M`&#\x1b[M2p9\x1b[M3p9", false},
      {"1003,1006",
       "\x1b[<0;5;3M\x1b[<32;6;3M\x1b[<0;6;3m\x1b[<64;6;3M\x1b[<18;80;25M\x1b[<18;80;25m"
       "\x1b[<35;1;1M",
       true},
  };
  for (const Case& c : cases) {
    if (&c != cases) pane_ = std::make_unique<Pane>(dir_);  // a pane of its own for each case
    fs::remove(dir_ / "status");
    fs::remove(dir_ / "raw");
    const std::string got = RecordedByTheCommand(
        *pane_, dir_, c.modes, [&] { pane_->Bytes(reports); }, 100, 31);
    EXPECT_EQ(got, c.got) << "modes " << c.modes;
    pane_->Keys("x");
    EXPECT_EQ(pane_->WaitForEnd(), 0);
    const std::string raw = pane_->Raw();
    EXPECT_NE(raw.find("\x1b[?1002h"), std::string::npos) << "modes " << c.modes;
    EXPECT_EQ(raw.find("\x1b[?1003h") != std::string::npos, c.moves) << "modes " << c.modes;
    for (const char* mode : {"1000", "1002", "1003", "1006"})
      EXPECT_EQ(LastMode(raw, mode), 'l') << "modes " << c.modes << ", mode " << mode;
  }
}

// Ctrl+\ and Ctrl+Space reach a command as the bytes tmux sends for them (in the menus the
// first is Break: CtrlBackslashInTheMenuStops).
TEST_F(TerminalEndToEnd, CtrlBackslashAndCtrlSpaceReachTheCommand) {
  const std::string got = RecordedByTheCommand(*pane_, dir_, "", [&] {
    pane_->Tmux({"send-keys", "-t", "t", "C-\\", "C-Space", "C-c"});
  });
  EXPECT_EQ(got, std::string("\x1c\0\x03", 3));
  pane_->Keys("x");
  EXPECT_EQ(pane_->WaitForEnd(), 0);
}

TEST_F(TerminalEndToEnd, CtrlCInterruptsTheCommandNotTheShell) {
  ASSERT_TRUE(pane_->Start({"TERM=xterm-256color"}, "-M"));
  ASSERT_NO_FATAL_FAILURE(RunToolThroughTheForm(*pane_, "-wait"));
  ASSERT_TRUE(pane_->WaitForText("waiting"));
  pane_->Bytes("\x03");
  ASSERT_TRUE(pane_->WaitForText("<Press any key to continue>"));
  EXPECT_EQ(pane_->Format("#{pane_dead}"), "0");
  pane_->Keys(" ");
  ASSERT_TRUE(pane_->WaitForText("Detach signature certificate"));
  pane_->Keys("x");
  EXPECT_EQ(pane_->WaitForEnd(), 0);
}

TEST_F(TerminalEndToEnd, SigtermDuringACommandEndsBothAndRestores) {
  ASSERT_TRUE(pane_->Start({"TERM=xterm-256color"}, ""));
  ASSERT_TRUE(WaitForMainMenu());
  pane_->Bytes(SgrPress(37, 10) + SgrRelease(37, 10));
  ASSERT_TRUE(pane_->WaitForText("Detach signature certificate"));
  pane_->Bytes(SgrPress(19, 6) + SgrRelease(19, 6));
  ASSERT_TRUE(pane_->WaitForText(" Name of file to decrypt ?"));
  pane_->Keys("-wait");
  pane_->Bytes("\r");
  ASSERT_TRUE(pane_->WaitForText(" Display decrypted message to screen only (Enter = no) ?"));
  pane_->Bytes("\r");
  ASSERT_TRUE(pane_->WaitForText(" Output file name (Enter = default) ?"));
  pane_->Bytes("\r");
  ASSERT_TRUE(pane_->WaitForText("waiting"));
  const pid_t tool = pid_t(std::atoi(pane_->File("toolpid").c_str()));
  ASSERT_GT(tool, 1);
  ASSERT_TRUE(pane_->Signal(SIGTERM)) << "the program's process is not known";
  EXPECT_EQ(pane_->WaitForEnd(), 128 + SIGTERM);
  ExpectModesRestored();
  // The command went with the shell.
  EXPECT_TRUE(pane_->WaitUntil([&] { return Ended(tool); }, 5000)) << "the command stayed";
}

TEST_F(TerminalEndToEnd, HangUpDuringACommandEndsBoth) {
  ASSERT_TRUE(pane_->Start({"TERM=xterm-256color"}, "-M"));
  ASSERT_TRUE(WaitForMainMenu());
  pane_->Keys("d1");
  ASSERT_TRUE(pane_->WaitForText(" Name of file to decrypt ?"));
  pane_->Keys("-stubborn");
  pane_->Bytes("\r\r\r");
  ASSERT_TRUE(pane_->WaitForText("waiting"));
  const pid_t tool = pid_t(std::atoi(pane_->File("toolpid").c_str()));
  const pid_t program = pane_->ProgramPid();
  ASSERT_GT(tool, 1);
  ASSERT_GT(program, 1);
  // The terminal goes away under both: the shell must end, and take even a command that
  // ignores hang-ups with it.
  pane_->Tmux({"kill-pane", "-t", "t"});
  EXPECT_TRUE(pane_->WaitUntil([&] { return Ended(program); }, 5000)) << "the shell stayed";
  EXPECT_TRUE(pane_->WaitUntil([&] { return Ended(tool); }, 5000)) << "the command stayed";
}

// Job control. A stop from outside gives the terminal back as the end does (the shell's screen,
// its modes, no mouse reporting) and really stops; going on takes it again and draws it all.
// Continued while the shell keeps the terminal, the program must not take it: it stops again as
// a job in the background does, until the shell's fg.
TEST_F(TerminalEndToEnd, AStoppedJobGivesTheTerminalBackAndFgTakesItAgain) {
  ASSERT_TRUE(pane_->StartShell({"TERM=xterm-256color"}));
  pane_->RunProgramInShell("");
  ASSERT_TRUE(WaitForMainMenu());
  ASSERT_EQ(pane_->Format("#{alternate_on} #{mouse_any_flag}"), "1 1");
  const pid_t pid = pane_->ProgramPid();
  ASSERT_GT(pid, 1);
  const std::string before = pane_->File("stty-before");
  ASSERT_FALSE(before.empty());
  // Stopped, the terminal back in the shell's hands.
  ASSERT_EQ(kill(pid, SIGTSTP), 0);
  ASSERT_TRUE(pane_->WaitForText("Stopped")) << pane_->Capture();
  EXPECT_EQ(Pane::State(pid), 'T');
  EXPECT_EQ(pane_->Format("#{alternate_on} #{mouse_any_flag} #{cursor_flag}"), "0 0 1");
  const std::string raw = pane_->File("raw");
  EXPECT_EQ(LastMode(raw, "1049"), 'l');
  EXPECT_EQ(LastMode(raw, "1000"), 'l');
  EXPECT_EQ(LastMode(raw, "1002"), 'l');
  EXPECT_EQ(LastMode(raw, "1006"), 'l');
  EXPECT_EQ(LastMode(raw, "25"), 'h');
  // The prompt takes a line; the modes are the shell's own (echo, line editing, signals).
  pane_->RunInShell("stty -g > stty-stopped; stty -a > stty-all");
  ASSERT_TRUE(pane_->WaitUntil([&] { return !pane_->File("stty-all").empty(); }, 5000));
  EXPECT_EQ(pane_->File("stty-stopped"), before);
  std::istringstream all(pane_->File("stty-all"));
  std::vector<std::string> flags{std::istream_iterator<std::string>(all), {}};
  for (const char* flag : {"echo", "icanon", "isig", "icrnl", "opost"})
    EXPECT_NE(std::find(flags.begin(), flags.end(), flag), flags.end()) << flag;
  // Continued by a signal while the shell keeps the terminal: it stops again and leaves the
  // shell's screen and modes alone.
  const auto entered = [&] {
    const std::string r = pane_->File("raw");
    size_t n = 0;
    for (size_t at = r.find("\x1b[?1049h"); at != std::string::npos;
         at = r.find("\x1b[?1049h", at + 1))
      ++n;
    return n;
  };
  const size_t enteredBefore = entered();
  const std::string atPrompt = pane_->Settings();  // the shell's line editor has its own
  // It has run and stopped again once it has given up the processor since the signal.
  const long switchesBefore = Pane::ContextSwitches(pid);
  ASSERT_GE(switchesBefore, 0);
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  EXPECT_TRUE(pane_->WaitUntil(
      [&] { return Pane::ContextSwitches(pid) > switchesBefore && Pane::State(pid) == 'T'; },
      10000))
      << Pane::State(pid);
  EXPECT_EQ(entered(), enteredBefore);
  EXPECT_EQ(pane_->Format("#{alternate_on} #{mouse_any_flag}"), "0 0");
  EXPECT_EQ(pane_->Settings(), atPrompt);
  // fg: the whole picture again, with the mouse; a click chooses.
  pane_->RunInShell("fg");
  ASSERT_TRUE(WaitForMainMenu()) << pane_->Capture();
  ExpectMainMenuPicture(k256);
  EXPECT_EQ(pane_->Format("#{alternate_on} #{mouse_any_flag} #{cursor_flag}"), "1 1 0");
  pane_->Bytes(SgrPress(37, 10) + SgrRelease(37, 10));
  ASSERT_TRUE(pane_->WaitForText("Detach signature certificate")) << pane_->Capture();
  pane_->Bytes(SgrPress(73, 3) + SgrRelease(73, 3));  // the submenu's Exit
  ASSERT_TRUE(pane_->WaitUntil([&] { return Ended(pid); }, 10000)) << pane_->Capture();
  pane_->NoteEndInShell();
  EXPECT_EQ(pane_->WaitForEnd(), 0);
  ExpectModesRestored();
}

// The shell's kill of a stopped job (SIGTERM, then SIGCONT to let it see it) ends the program
// there and then, without taking the terminal from the shell.
TEST_F(TerminalEndToEnd, AStoppedJobKilledByTheShellEnds) {
  ASSERT_TRUE(pane_->StartShell({"TERM=xterm-256color"}));
  pane_->RunProgramInShell("");
  ASSERT_TRUE(WaitForMainMenu());
  const pid_t pid = pane_->ProgramPid();
  ASSERT_GT(pid, 1);
  ASSERT_EQ(kill(pid, SIGTSTP), 0);
  ASSERT_TRUE(pane_->WaitForText("Stopped")) << pane_->Capture();
  const std::string atPrompt = pane_->Settings();
  const size_t rawBefore = pane_->File("raw").size();
  pane_->RunInShell("kill %1");
  EXPECT_TRUE(pane_->WaitUntil([&] { return Ended(pid); }, 5000)) << pane_->Capture();
  EXPECT_EQ(pane_->File("raw").find("\x1b[?1049h", rawBefore), std::string::npos);
  EXPECT_EQ(pane_->Format("#{alternate_on} #{mouse_any_flag}"), "0 0");
  EXPECT_EQ(pane_->Settings(), atPrompt);
}

// The same by signals alone, where no job-control shell is there to take the terminal (the
// pane's script): kill -TSTP stops it, kill -CONT brings it back, in keyboard operation.
TEST_F(TerminalEndToEnd, KillTstpAndKillContWithoutAJobControlShell) {
  ASSERT_TRUE(pane_->Start({"TERM=xterm-256color"}, "-M"));
  ASSERT_TRUE(WaitForMainMenu());
  const pid_t pid = pane_->ProgramPid();
  ASSERT_GT(pid, 1);
  ASSERT_EQ(kill(pid, SIGTSTP), 0);
  ASSERT_TRUE(pane_->WaitUntil([&] { return Pane::State(pid) == 'T'; }, 5000));
  EXPECT_EQ(pane_->Format("#{alternate_on} #{cursor_flag}"), "0 1");
  EXPECT_EQ(pane_->Settings(), pane_->File("stty-before"));
  EXPECT_EQ(LastMode(pane_->File("raw"), "1049"), 'l');
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  ASSERT_TRUE(WaitForMainMenu());
  ExpectMainMenuPicture(k256);
  EXPECT_EQ(pane_->Format("#{alternate_on} #{cursor_flag}"), "1 0");
  EXPECT_NE(pane_->Settings(), pane_->File("stty-before"));  // raw again
  pane_->Keys("d");
  ASSERT_TRUE(pane_->WaitForText("Detach signature certificate"));
  pane_->Keys("x");
  EXPECT_EQ(pane_->WaitForEnd(), 0);
  ExpectModesRestored(false);
}

// Ctrl+Z suspends the menus and forms as it does vim and less, under a shell with job control:
// the terminal goes back to the shell and the job stops; fg draws the whole screen again, the
// answer typed so far in it. On the run screen Ctrl+Z is the command's, as every key is there.
TEST_F(TerminalEndToEnd, CtrlZSuspendsTheMenusAndFormsAndReachesACommand) {
  ASSERT_TRUE(pane_->StartShell({"TERM=xterm-256color"}));
  pane_->RunProgramInShell("-M");
  ASSERT_TRUE(WaitForMainMenu());
  const pid_t pid = pane_->ProgramPid();
  ASSERT_GT(pid, 1);
  const auto ctrlZ = [&] { pane_->Tmux({"send-keys", "-t", "t", "C-z"}); };
  const auto stopped = [&] {
    return pane_->WaitUntil(
        [&] {
          return Pane::State(pid) == 'T' && pane_->Format("#{alternate_on}") == "0" &&
                 pane_->Capture().find("Stopped") != std::string::npos;
        },
        10000);
  };
  // In a menu.
  pane_->Keys("d");
  ASSERT_TRUE(pane_->WaitForText("Detach signature certificate"));
  ctrlZ();
  ASSERT_TRUE(stopped()) << pane_->Capture();
  EXPECT_EQ(pane_->Format("#{cursor_flag}"), "1");
  pane_->RunInShell("fg");
  ASSERT_TRUE(pane_->WaitForText("Detach signature certificate")) << pane_->Capture();
  // In a form, with an answer begun: it comes back whole.
  pane_->Keys("1");
  const std::string prompt = " Name of file to decrypt ? ";
  ASSERT_TRUE(pane_->WaitForText(" Name of file to decrypt ?"));
  pane_->Keys("-raw");
  ASSERT_TRUE(pane_->WaitForText(prompt + "-raw"));
  ctrlZ();
  ASSERT_TRUE(stopped()) << pane_->Capture();
  // The shell's own screen meanwhile, with nothing of the form on it.
  EXPECT_EQ(pane_->Capture().find("Decrypt message or text file"), std::string::npos);
  pane_->RunInShell("fg");
  ASSERT_TRUE(pane_->WaitForText(prompt + "-raw")) << pane_->Capture();
  EXPECT_NE(pane_->Capture().find("Decrypt message or text file"), std::string::npos)
      << pane_->Capture();
  EXPECT_EQ(pane_->Format("#{alternate_on} #{cursor_flag}"), "1 1");
  pane_->Keys("key");
  pane_->Bytes("\r");
  ASSERT_TRUE(pane_->WaitForText(" Display decrypted message to screen only (Enter = no) ?"));
  pane_->Bytes("\r");
  ASSERT_TRUE(pane_->WaitForText(" Output file name (Enter = default) ?"));
  pane_->Bytes("\r");
  // On the run screen the command reads it as a byte.
  ASSERT_TRUE(pane_->WaitForText("key?")) << pane_->Capture();
  ctrlZ();
  ASSERT_TRUE(pane_->WaitForText("got 0x1a")) << pane_->Capture();
  EXPECT_NE(Pane::State(pid), 'T');
  ASSERT_TRUE(pane_->WaitForText("<Press any key to continue>"));
  EXPECT_EQ(pane_->File("args"), "./-rawkey\n--\n");
  pane_->Keys(" ");
  ASSERT_TRUE(pane_->WaitForText("Detach signature certificate"));
  pane_->Keys("x");
  ASSERT_TRUE(pane_->WaitUntil([&] { return Ended(pid); }, 10000)) << pane_->Capture();
  pane_->NoteEndInShell();
  EXPECT_EQ(pane_->WaitForEnd(), 0);
  ExpectModesRestored(false);
}

// A command on the run screen stops with the program and goes on with it; what is typed after
// fg reaches it in the mode it had set.
TEST_F(TerminalEndToEnd, AStopDuringACommandStopsItTooAndFgGoesOn) {
  ASSERT_TRUE(pane_->StartShell({"TERM=xterm-256color"}));
  pane_->RunProgramInShell("-M");
  ASSERT_NO_FATAL_FAILURE(RunToolThroughTheForm(*pane_, "-key"));
  ASSERT_TRUE(pane_->WaitForText("key?"));
  const pid_t tool = pid_t(std::atoi(pane_->File("toolpid").c_str()));
  const pid_t pid = pane_->ProgramPid();
  ASSERT_GT(tool, 1);
  ASSERT_GT(pid, 1);
  ASSERT_EQ(kill(pid, SIGTSTP), 0);
  ASSERT_TRUE(pane_->WaitForText("Stopped")) << pane_->Capture();
  EXPECT_EQ(Pane::State(pid), 'T');
  EXPECT_EQ(Pane::State(tool), 'T');
  pane_->RunInShell("fg");
  ASSERT_TRUE(pane_->WaitForText("key?")) << pane_->Capture();
  ASSERT_TRUE(pane_->WaitUntil([&] { return Pane::State(tool) != 'T'; }, 5000));
  pane_->Keys("k");
  ASSERT_TRUE(pane_->WaitForText("got k")) << pane_->Capture();
  ASSERT_TRUE(pane_->WaitForText("<Press any key to continue>"));
  pane_->Keys(" ");
  ASSERT_TRUE(pane_->WaitForText("Detach signature certificate"));
  pane_->Keys("x");
  ASSERT_TRUE(pane_->WaitUntil([&] { return Ended(pid); }, 10000)) << pane_->Capture();
  pane_->NoteEndInShell();
  EXPECT_EQ(pane_->WaitForEnd(), 0);
  ExpectModesRestored(false);
}

// A command pouring out repeat sequences (16 KB of "A ESC [ 2000 b") once crashed the shell on
// every display; on this one too the output shows and the shell carries on.
TEST_F(TerminalEndToEnd, AFloodOfRepeatsOnTheRunScreen) {
  {
    std::ofstream flood(dir_ / "flood", std::ios::binary);
    for (int i = 0; i < 2000; ++i) flood << "A\x1b[2000b";
  }
  std::ofstream(dir_ / "flood.sh") << "#!/bin/sh\ncat '" << (dir_ / "flood").string() << "'\n";
  fs::permissions(dir_ / "flood.sh", fs::perms::owner_all);
  ASSERT_TRUE(
      pane_->Start({"TERM=xterm-256color", "COMSPEC=" + (dir_ / "flood.sh").string()}, "-M"));
  ASSERT_NO_FATAL_FAILURE(RunToolThroughTheForm(*pane_, "x"));
  ASSERT_TRUE(pane_->WaitForText("<Press any key to continue>")) << pane_->Capture();
  EXPECT_TRUE(HasLine(pane_->Capture(), std::string(80, 'A'))) << pane_->Capture();
  pane_->Keys(" ");
  ASSERT_TRUE(pane_->WaitForText("Detach signature certificate"));
  pane_->Keys("x");
  EXPECT_EQ(pane_->WaitForEnd(), 0);
  ExpectModesRestored(false);
}

// A crash (here raised by the tests' hook when a key arrives) still gives the terminal back: the
// orderly end's bytes, the saved settings, a running command hung up; the program dies by the
// signal itself.
TEST_F(TerminalEndToEnd, AFatalSignalRestoresTheTerminalAndHangsUpTheCommand) {
  const struct {
    const char* hook;
    int signal;
    bool command;
  } cases[] = {
      {"11", SIGSEGV, false},
      {"6@command", SIGABRT, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hook);
    pane_.reset();
    for (const char* f : {"go", "pid", "status", "raw", "toolpid", "stty-before", "stty-after"})
      fs::remove(dir_ / f);
    pane_ = std::make_unique<Pane>(dir_);
    ASSERT_TRUE(
        pane_->Start({"TERM=xterm-256color", std::string("CIPHERDESK_TEST_FAULT=") + c.hook}, "-M",
                     80, 25, CIPHERDESK_FAULTY_BINARY));
    pid_t tool = -1;
    if (c.command) {
      // The form's keys go to the shell: the hook waits for a key typed to the command.
      ASSERT_NO_FATAL_FAILURE(RunToolThroughTheForm(*pane_, "-wait"));
      ASSERT_TRUE(pane_->WaitForText("waiting"));
      tool = pid_t(std::atoi(pane_->File("toolpid").c_str()));
      ASSERT_GT(tool, 1);
    } else {
      ASSERT_TRUE(WaitForMainMenu());
    }
    pane_->Keys("q");
    EXPECT_EQ(pane_->WaitForEnd(), 128 + c.signal);
    // The crash path cancels a sequence that may have been cut off first.
    EXPECT_NE(pane_->Raw().find('\x18'), std::string::npos);
    ExpectModesRestored(false);
    if (tool > 0) {
      EXPECT_TRUE(pane_->WaitUntil([&] { return Ended(tool); }, 5000)) << "the command stayed";
    }
  }
}

// SDL is the window display's alone: the terminal display never loads it.
TEST_F(TerminalEndToEnd, TheTerminalDisplayMapsNoSdl) {
  ASSERT_TRUE(pane_->Start({"TERM=xterm-256color"}, ""));
  ASSERT_TRUE(WaitForMainMenu());
  const std::string maps = ReadFile("/proc/" + std::to_string(pane_->ProgramPid()) + "/maps");
  ASSERT_NE(maps.find("libvterm"), std::string::npos) << "not the program's maps";
  EXPECT_EQ(maps.find("libSDL2"), std::string::npos);
  EXPECT_EQ(maps.find("cipherdesk-window"), std::string::npos);
  pane_->Keys("x");
  pane_->Bytes(SgrPress(37, 18) + SgrRelease(37, 18));
  EXPECT_EQ(pane_->WaitForEnd(), 0);
}

TEST_F(TerminalEndToEnd, UnknownTerminalTypeIsRefusedWithAReason) {
  ASSERT_TRUE(pane_->Start({"TERM=no-such-terminal-type"}, ""));
  EXPECT_EQ(pane_->WaitForEnd(), 1);
  // Lines joined where they wrapped, from the start of the pane's history.
  const std::string shown = pane_->Tmux({"capture-pane", "-p", "-J", "-S", "-", "-t", "t"}).out;
  EXPECT_NE(shown.find("cipherdesk: no usable terminfo description for terminal type "
                       "'no-such-terminal-type'"),
            std::string::npos)
      << shown;
}

// The editing keys as a terminal sends them, the mark where the next character goes, and Up and
// Down bringing back the answers of the same kind of question.
TEST_F(TerminalEndToEnd, AnswersAreEditedWhereTheMarkIsAndRecalled) {
  ASSERT_TRUE(pane_->Start({"TERM=xterm-256color"}, "-M"));
  ASSERT_TRUE(WaitForMainMenu());
  pane_->Keys("d");
  ASSERT_TRUE(pane_->WaitForText("Detach signature certificate"));
  pane_->Keys("1");
  const std::string prompt = " Name of file to decrypt ? ";
  ASSERT_TRUE(pane_->WaitForText(" Name of file to decrypt ?"));
  const int row = RowStartingWith(pane_->Capture(), " Name of file to decrypt ?");
  auto mark = [&](size_t col) { return "1 " + std::to_string(col) + " " + std::to_string(row); };
  // The report's case: Left twice, a letter, Home, a letter.
  pane_->Keys("my notex");
  pane_->Bytes("\x1b[D\x1b[D");
  pane_->Keys("Z");
  pane_->Bytes("\x1b[H");
  pane_->Keys("Q");
  ASSERT_TRUE(pane_->WaitForText(prompt + "Qmy notZex")) << pane_->Capture();
  EXPECT_EQ(pane_->Format("#{cursor_flag} #{cursor_x} #{cursor_y}"), mark(prompt.size() + 1));
  // Ctrl+Right by word, Delete, Insert to overwrite, End, Ctrl+W, Ctrl+Left, Ctrl+K, Ctrl+A.
  pane_->Bytes("\x1b[1;5C\x1b[3~\x1b[2~");
  pane_->Keys("-");
  pane_->Bytes("\x1b[2~\x1b[F");
  ASSERT_TRUE(pane_->WaitForText(prompt + "Qmy-otZex")) << pane_->Capture();
  EXPECT_EQ(pane_->Format("#{cursor_x}"), std::to_string(prompt.size() + 9));
  pane_->Bytes("\x1b[1;5D\x01");
  ASSERT_TRUE(pane_->WaitUntil(
      [&] { return pane_->Format("#{cursor_x}") == std::to_string(prompt.size()); }, 5000));
  pane_->Bytes("\x05\x17");
  pane_->Keys("note.pgp");
  ASSERT_TRUE(pane_->WaitForText(prompt + "note.pgp")) << pane_->Capture();
  EXPECT_FALSE(HasLine(pane_->Capture(), prompt + "note.pgptZex")) << pane_->Capture();
  pane_->Bytes("\r");
  ASSERT_TRUE(pane_->WaitForText(" Display decrypted message to screen only (Enter = no) ?"));
  // Nothing of the file names comes back in a yes/no question.
  pane_->Bytes("\x1b[A\r");
  const std::string output = " Output file name (Enter = default) ? ";
  ASSERT_TRUE(pane_->WaitForText(" Output file name (Enter = default) ?"));
  pane_->Bytes("\x1b[A");
  ASSERT_TRUE(pane_->WaitForText(output + "note.pgp")) << pane_->Capture();
  pane_->Bytes("\x1b[A\x1b[B\x1b[B");  // nothing older; back to the line typed (empty)
  pane_->Keys("plain");
  pane_->Bytes("\x1b[A\x1b[B");  // the typed line comes back as it was
  pane_->Keys(".txt");
  ASSERT_TRUE(pane_->WaitForText(output + "plain.txt")) << pane_->Capture();
  pane_->Bytes("\r");
  ASSERT_TRUE(pane_->WaitForText("<Press any key to continue>"));
  EXPECT_EQ(pane_->File("args"), "note.pgp\n-o\nplain.txt\n--\n");
  // The next form's file name: the latest first.
  pane_->Keys(" ");
  ASSERT_TRUE(pane_->WaitForText("Detach signature certificate"));
  pane_->Keys("1");
  ASSERT_TRUE(pane_->WaitForText(" Name of file to decrypt ?"));
  pane_->Bytes("\x1b[A");
  ASSERT_TRUE(pane_->WaitForText(prompt + "plain.txt")) << pane_->Capture();
  pane_->Bytes("\x1b[A");
  ASSERT_TRUE(pane_->WaitForText(prompt + "note.pgp")) << pane_->Capture();
  EXPECT_FALSE(HasLine(pane_->Capture(), prompt + "note.pgpt")) << pane_->Capture();
  pane_->Bytes("\x1c");
  EXPECT_EQ(pane_->PressUntilEnd("q"), 1);
}

// Tab in a file name and in a user id, the list of candidates over the form and the form as it
// was once the answer goes on, and text pasted into the answer.
TEST_F(TerminalEndToEnd, TabCompletesAnswersAndAPasteTypesIntoThem) {
  for (const char* f : {"message.txt", "memo.txt", "mes/inner.asc"}) {
    fs::create_directories((dir_ / f).parent_path());
    std::ofstream(dir_ / f) << "x";
  }
  std::ofstream(dir_ / "listing")
      << "Key ring: default\n"
         "Type Bits KeyID            Created    User ID\n"
         "pub  255 0123456789ABCDEF 2024-01-02 Alice Example <alice@example.org>\n"
         "                                     Alice at work <alice@work.example>\n"
         "sub  255 1111111111111111 2024-01-02\n"
         "pub  255 FEDCBA9876543210 2024-01-02 Bob <bob@example.org>\n"
         "2 key(s) examined.\n";
  ASSERT_TRUE(pane_->Start({"TERM=xterm-256color", "FAKE_PGP_LISTING=listing"}, "-M"));
  ASSERT_TRUE(WaitForMainMenu());
  pane_->Keys("e");
  ASSERT_TRUE(pane_->WaitForText("Encrypt a message to several people"));
  pane_->Keys("1");
  const std::string prompt = " Message file name (incl. extension) ? ";
  ASSERT_TRUE(pane_->WaitForText(" Message file name (incl. extension) ?"));
  pane_->Keys("m\t");  // message.txt, memo.txt, mes/: "me" in common
  ASSERT_TRUE(pane_->WaitForText(prompt + "me")) << pane_->Capture();
  pane_->Keys("s\t");
  ASSERT_TRUE(pane_->WaitForText(prompt + "mes")) << pane_->Capture();
  const std::string before = Seen();
  const std::string cursor = pane_->Format("#{cursor_x} #{cursor_y}");
  pane_->Keys("\t");  // the second Tab lists them
  ASSERT_TRUE(pane_->WaitUntil(
      [&] {
        const std::string c = pane_->Capture();
        return c.find("message.txt") != std::string::npos && c.find("mes/") != std::string::npos;
      },
      5000))
      << pane_->Capture();
  EXPECT_EQ(pane_->Capture().find("memo.txt"), std::string::npos) << pane_->Capture();
  EXPECT_EQ(pane_->Format("#{cursor_x} #{cursor_y}"), cursor);
  pane_->Bytes("\x1b");  // Esc closes it: the form is back as it was, colours and all
  ASSERT_TRUE(pane_->WaitUntil([&] { return Seen() == before; }, 5000)) << pane_->Capture();
  pane_->Keys("/\t");  // the one name in the folder
  ASSERT_TRUE(pane_->WaitForText(prompt + "mes/inner.asc")) << pane_->Capture();
  pane_->Bytes("\x15");
  pane_->Keys("mes\t");
  ASSERT_TRUE(pane_->WaitForText(prompt + "mes")) << pane_->Capture();
  pane_->Keys("s\t");  // message.txt alone
  ASSERT_TRUE(pane_->WaitForText(prompt + "message.txt")) << pane_->Capture();
  pane_->Bytes("\r");
  ASSERT_TRUE(pane_->WaitForText(" Their user identification is ?"));
  // A user id or e-mail address from the keyring, whatever case is typed.
  pane_->Keys("BOB@\t");
  ASSERT_TRUE(pane_->WaitForText(" bob@example.org")) << pane_->Capture();
  pane_->Bytes("\r");
  // A bracketed paste into a yes/no answer: line ends and control characters go.
  ASSERT_TRUE(pane_->WaitForText("(Enter = no) ?"));
  pane_->Tmux({"set-buffer", "-b", "p", "y\r\ne\x01s"});
  pane_->Tmux({"paste-buffer", "-p", "-b", "p", "-t", "t"});
  ASSERT_TRUE(pane_->WaitForText("(Enter = no) ? yes")) << pane_->Capture();
  pane_->Bytes("\x15\r");
  ASSERT_TRUE(pane_->WaitForText(" Decrypted message to be printed only to receiver's screen"));
  pane_->Bytes("\r");
  ASSERT_TRUE(pane_->WaitForText(" sent via e-mail"));
  pane_->Bytes("\r");
  ASSERT_TRUE(pane_->WaitForText("<Press any key to continue>"));
  EXPECT_EQ(pane_->File("args"), "-e\nmessage.txt\nbob@example.org\n--\n");
  pane_->Bytes("\x1c");
  EXPECT_EQ(pane_->PressUntilEnd("q"), 1);
  // Bracketed paste was on while the program ran, and off at its end.
  EXPECT_EQ(LastMode(pane_->Raw(), "2004"), 'l');
  EXPECT_NE(pane_->Raw().find("\x1b[?2004h"), std::string::npos);
}

// The chooser on the terminal: a second Tab opens it under the answer, Down moves the highlight,
// typing narrows it, a double click opens a folder and a click takes a name; Esc leaves the form
// as it was, colours and all.
TEST_F(TerminalEndToEnd, TheChooserTakesKeysAndClicks) {
  for (const char* f : {"message.txt", "memo.txt", "mes/inner.asc", "mes/ivy.txt"}) {
    fs::create_directories((dir_ / f).parent_path());
    std::ofstream(dir_ / f) << "x";
  }
  ASSERT_TRUE(pane_->Start({"TERM=xterm-256color"}, ""));
  ASSERT_TRUE(WaitForMainMenu());
  pane_->Bytes(SgrPress(37, 6) + SgrRelease(37, 6));  // Encryption
  ASSERT_TRUE(pane_->WaitForText("Encrypt a message to several people"));
  pane_->Bytes(SgrPress(19, 6) + SgrRelease(19, 6));  // its first button
  const std::string prompt = " Message file name (incl. extension) ? ";
  ASSERT_TRUE(pane_->WaitForText(" Message file name (incl. extension) ?")) << pane_->Capture();
  pane_->Keys("me");
  ASSERT_TRUE(pane_->WaitForText(prompt + "me")) << pane_->Capture();
  const std::string before = Seen();
  // The rows of names, by the text at their third column, and the one highlighted: its
  // background is not the screen's.
  struct Listed {
    std::map<std::string, int> rows;
    std::string lit;
  };
  auto listed = [&] {
    Listed l;
    const PaneGrid g = ParseCapture(pane_->Capture(true), 80);
    const int answerRow = [&] {
      for (size_t r = 0; r < g.size(); ++r)
        if (g[r].size() > 2 && g[r][1].ch == "M") return int(r);
      return 0;
    }();
    const std::string ground = g[size_t(answerRow)][0].bg;
    for (size_t r = size_t(answerRow) + 1; r < g.size() && r < 24; ++r) {
      std::string name;
      for (size_t c = 2; c < 40 && c < g[r].size() && g[r][c].ch != " "; ++c) name += g[r][c].ch;
      if (name.empty() || g[r][0].ch != "\u258c") continue;  // the panel's left edge, "▌"
      l.rows[name] = int(r) + 1;
      if (g[r][2].bg != ground) l.lit = name;
    }
    return l;
  };
  pane_->Keys("\t\t");
  ASSERT_TRUE(pane_->WaitUntil([&] { return listed().rows.size() == 3; }, 5000))
      << pane_->Capture();
  const std::string first = listed().lit;
  EXPECT_EQ(listed().rows.count(first), 1u) << pane_->Capture();
  pane_->Bytes("\x1b[B");  // Down
  ASSERT_TRUE(
      pane_->WaitUntil([&] { return !listed().lit.empty() && listed().lit != first; }, 5000))
      << pane_->Capture();
  pane_->Bytes("\x1b");  // Esc
  ASSERT_TRUE(pane_->WaitUntil([&] { return Seen() == before; }, 5000)) << pane_->Capture();
  pane_->Keys("\t\ts");  // "mes": mes/ and message.txt
  ASSERT_TRUE(pane_->WaitUntil(
      [&] {
        const Listed l = listed();
        return l.rows.size() == 2 && l.rows.count("mes/") && l.rows.count("message.txt");
      },
      5000))
      << pane_->Capture();
  const int folder = listed().rows["mes/"];
  pane_->Bytes(SgrPress(6, folder) + SgrRelease(6, folder) + SgrPress(6, folder) +
               SgrRelease(6, folder));
  ASSERT_TRUE(pane_->WaitUntil([&] { return listed().rows.count("ivy.txt") == 1; }, 5000))
      << pane_->Capture();
  EXPECT_EQ(listed().rows.count(".."), 1u) << pane_->Capture();
  const int ivy = listed().rows["ivy.txt"];
  pane_->Bytes(SgrPress(6, ivy) + SgrRelease(6, ivy));
  ASSERT_TRUE(pane_->WaitForText(prompt + "mes/ivy.txt")) << pane_->Capture();
  EXPECT_TRUE(pane_->WaitUntil([&] { return listed().rows.count("inner.asc") == 0; }, 5000))
      << pane_->Capture();
  pane_->Bytes("\x1c");
  EXPECT_EQ(pane_->PressUntilEnd("q"), 1);
}

// A terminal without colours is told which TERM to set, in one line; with a locale that is not
// UTF-8 the picture is drawn in ASCII, the buttons as coloured blanks.
TEST_F(TerminalEndToEnd, NoColoursOrNoUtf8) {
  ASSERT_TRUE(pane_->Start({"TERM=vt100"}, ""));
  EXPECT_EQ(pane_->WaitForEnd(), 1);
  const std::string shown = pane_->Tmux({"capture-pane", "-p", "-J", "-S", "-", "-t", "t"}).out;
  EXPECT_NE(shown.find("cipherdesk: terminal type 'vt100' shows no colours; set TERM to a "
                       "colour terminal's type, such as TERM=xterm-256color"),
            std::string::npos)
      << shown;

  pane_ = std::make_unique<Pane>(dir_);
  fs::remove(dir_ / "status");
  fs::remove(dir_ / "go");
  ASSERT_TRUE(pane_->Start({"TERM=xterm-256color", "LC_ALL=C", "LANG=C"}, "-M"));
  ASSERT_TRUE(WaitForMainMenu());
  // Trailing blanks kept: here the button's bands are coloured blanks.
  const std::string plain = pane_->Tmux({"capture-pane", "-p", "-e", "-N", "-t", "t"}).out;
  for (unsigned char c : plain) EXPECT_LT(c, 0x80) << pane_->Capture();
  // The first button's face behind its label, its highlight at the left and its shadow below,
  // as blanks in their colours.
  const PaneGrid g = ParseCapture(plain, 80);
  EXPECT_EQ(g[5][33].ch, "n");
  EXPECT_EQ(g[5][33].bg, "5;248");
  EXPECT_EQ(g[5][28].ch, " ");
  EXPECT_EQ(g[5][28].bg, "5;231");
  EXPECT_EQ(g[6][34].ch, " ");
  EXPECT_EQ(g[6][34].bg, "5;240");
  pane_->Keys("x");
  EXPECT_EQ(pane_->WaitForEnd(), 0);
}

// ---------------------------------------------------------------- the clipboard round trip

// A command processor that keeps what the line's last word names, how it and its folder are
// guarded, and the folder our pgp is told of.
void WritePasteWitness(const fs::path& dir) {
  std::ofstream(dir / "witness.sh") << "#!/bin/sh\n"
                                       "set -- $2\n"
                                       "eval f=\\${$#}\n"
                                       "cp \"$f\" seen.asc\n"
                                       "stat -c %a \"$f\" \"$(dirname \"$f\")\" > modes\n"
                                       "echo \"$f\" > named\n"
                                       "echo \"$CIPHERDESK_PASTE_FOLDER\" > folder\n";
  fs::permissions(dir / "witness.sh", fs::perms::owner_all);
}

const char kPastedKey[] =
    "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nmDMEZQAAABYJKwYBBAHaRw8BAQdA\n=abcd\n"
    "-----END PGP PUBLIC KEY BLOCK-----\n";

// tmux's paste-buffer -p, bracketed, with LF made CR as tmux sends it: the block becomes a file
// of its own, with LF line ends, which the command line names and which goes after the run.
TEST_F(TerminalEndToEnd, APastedKeyBlockIsAddedFromAPrivateFile) {
  WritePasteWitness(dir_);
  fs::create_directories(dir_ / "tmp");
  ASSERT_TRUE(pane_->Start({"TERM=xterm-256color", "TMPDIR=" + (dir_ / "tmp").string(),
                            "COMSPEC=" + (dir_ / "witness.sh").string()},
                           "-M"));
  ASSERT_TRUE(WaitForMainMenu());
  pane_->Keys("k");
  ASSERT_TRUE(pane_->WaitForText("Keyring Manipulation"));
  pane_->Keys("k");
  ASSERT_TRUE(pane_->WaitForText("Add a key to a key ring"));
  pane_->Keys("2");
  ASSERT_TRUE(pane_->WaitForText(" Name of file containing new key ?"));
  pane_->Keys("typed");
  pane_->Tmux({"set-buffer", "-b", "p", std::string("From Alice:\n") + kPastedKey});
  pane_->Tmux({"paste-buffer", "-p", "-b", "p", "-t", "t"});
  ASSERT_TRUE(pane_->WaitForText("<Press any key to continue>")) << pane_->Capture();
  std::string named = pane_->File("named");
  ASSERT_FALSE(named.empty()) << pane_->Capture();
  named.pop_back();
  const std::string folder = (dir_ / "tmp").string() + "/cipherdesk-paste.";
  EXPECT_EQ(named.rfind(folder, 0), 0u) << named;
  EXPECT_TRUE(named.ends_with("/key.asc")) << named;
  EXPECT_EQ(pane_->File("seen.asc"), kPastedKey);
  EXPECT_EQ(pane_->File("modes"), "600\n700\n");
  // Our pgp is told the folder, to keep a text read from it out of it.
  EXPECT_EQ(pane_->File("folder"), fs::path(named).parent_path().string() + "\n");
  EXPECT_FALSE(fs::exists(named)) << "the pasted file outlived its run";
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
  pane_->Keys(" ");
  ASSERT_TRUE(pane_->WaitForText("Add a key to a key ring"));
  pane_->Keys("x");
  EXPECT_EQ(pane_->WaitForEnd(), 0);
}

// With set-clipboard on, tmux takes OSC 52 into a buffer of its own: C at the end of a run that
// wrote an armored key puts the key's text there, and the next key goes on.
TEST_F(TerminalEndToEnd, CCopiesAnArmoredKeyToTmuxsClipboard) {
  std::ofstream(dir_ / "extract.sh") << "#!/bin/sh\n"
                                        "printf '%s' \"$KEY\" > alice-key.asc\n"
                                        "echo extracted\n";
  fs::permissions(dir_ / "extract.sh", fs::perms::owner_all);
  ASSERT_TRUE(pane_->Start({"TERM=xterm-256color", std::string("KEY=") + kPastedKey,
                            "COMSPEC=" + (dir_ / "extract.sh").string()},
                           "-M"));
  ASSERT_TRUE(WaitForMainMenu());
  pane_->Tmux({"set-option", "-g", "set-clipboard", "on"});
  pane_->Keys("k");
  ASSERT_TRUE(pane_->WaitForText("Keyring Manipulation"));
  pane_->Keys("k");
  ASSERT_TRUE(pane_->WaitForText("Copy a key from a keyring"));
  pane_->Keys("4");
  ASSERT_TRUE(pane_->WaitForText(" Whose key do you want to copy ?"));
  pane_->Keys("Alice\r");
  ASSERT_TRUE(pane_->WaitForText(" Save key to which file name ?"));
  pane_->Keys("alice-key.asc\r");
  ASSERT_TRUE(pane_->WaitForText(" Keyring file name (Enter = default) ?"));
  pane_->Keys("\r");
  ASSERT_TRUE(pane_->WaitForText("(Enter = no) ?"));
  pane_->Keys("y\r");
  ASSERT_TRUE(pane_->WaitForText(" C copies alice-key.asc to the clipboard.")) << pane_->Capture();
  EXPECT_EQ(RowOf(pane_->Capture(), "<Press any key to continue>"), 23);
  EXPECT_EQ(RowOf(pane_->Capture(), " C copies alice-key.asc to the clipboard."), 24);
  EXPECT_EQ(pane_->Tmux({"list-buffers", "-F", "#{buffer_name}"}).out, "");
  pane_->Keys("c");
  ASSERT_TRUE(pane_->WaitForText(" alice-key.asc is on the clipboard.")) << pane_->Capture();
  EXPECT_EQ(pane_->Tmux({"show-buffer"}).out, kPastedKey);
  pane_->Keys(" ");
  ASSERT_TRUE(pane_->WaitForText("Copy a key from a keyring"));
  pane_->Keys("x");
  EXPECT_EQ(pane_->WaitForEnd(), 0);
}

}  // namespace
