// The command processor behind RunCommand: checks and splits the line, finds the program, runs
// it in a pseudo-terminal whose output is drawn on the screen, and passes the keys the machine's
// event loop hands it until it ends. It never waits itself: the loop waits on its descriptors.
#include "command/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "command/command_line.h"
#include "command/console.h"
#include "edit/search_path.h"
#include "edit/utf8.h"
#include "machine/device.h"
#include "machine/signals.h"

namespace cd {
namespace {

constexpr size_t kMaxLine = 124;
constexpr int64_t kDrainMs = 200;  // after the command ended, output still trickling in
constexpr int64_t kFrameMs = 16;   // a command pouring out output is drawn once a frame
constexpr int kReapPollMs = 50;    // without a process descriptor, how often to look for the end
constexpr int64_t kHangUpGraceMs = 500;
constexpr size_t kMaxPendingInput = 64 * 1024;
constexpr const char* kTerm = "xterm-256color";

// A line of its own on the run screen, the way a command processor reports; a message longer
// than a row breaks between words.
void Say(Screen& s, const std::string& message) {
  if (s.Col() != 1) s.LineEnd();
  for (const std::string& row : WrapAtBlanks(message, kCols)) s.PrintUtf8(row, true);
}

std::vector<std::string> CommandEnvironment(const std::string& searchPath) {
  // The size comes from the terminal itself; stale values would override it.
  std::vector<std::string> env =
      ChildEnvironment(searchPath, {"TERM=", "COLUMNS=", "LINES=", "COLORFGBG="});
  env.push_back(std::string("TERM=") + kTerm);
  // Light text on a dark ground, as rxvt says it: programs that pick their colours by the
  // ground (vim's selection on grey) then choose the ones that read on this screen.
  env.push_back("COLORFGBG=7;0");
  return env;
}

// The line discipline of an ordinary interactive terminal: line editing with echo, DEL erases,
// Ctrl+C interrupts, output line ends become CR LF.
termios SaneTermios() {
  termios t{};
  t.c_iflag = BRKINT | ICRNL | IXON | IMAXBEL | IUTF8;
  t.c_oflag = OPOST | ONLCR;
  t.c_cflag = CS8 | CREAD | HUPCL;
  t.c_lflag = ISIG | ICANON | IEXTEN | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE;
  t.c_cc[VINTR] = 0x03;
  t.c_cc[VQUIT] = 0x1c;
  t.c_cc[VERASE] = 0x7f;
  t.c_cc[VKILL] = 0x15;
  t.c_cc[VEOF] = 0x04;
  t.c_cc[VSTART] = 0x11;
  t.c_cc[VSTOP] = 0x13;
  t.c_cc[VSUSP] = 0x1a;
  t.c_cc[VREPRINT] = 0x12;
  t.c_cc[VWERASE] = 0x17;
  t.c_cc[VLNEXT] = 0x16;
  t.c_cc[VDISCARD] = 0x0f;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, B38400);
  cfsetospeed(&t, B38400);
  return t;
}

void SleepMs(int ms) { poll(nullptr, 0, ms); }

// A command in its own pseudo-terminal and session. Whatever way the runner is left, the
// destructor hangs the command up and reaps it, and no descriptor stays open.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { HangUp(); }

  // 0 when the program runs, otherwise the errno of what failed (fork or exec).
  int Start(const std::string& program, std::vector<std::string> argv, std::vector<std::string> env,
            int rows) {
    std::vector<char*> cargv = ExecStrings(argv), cenv = ExecStrings(env);
    // The child reports a failed exec through this pipe; a successful one closes it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return errno;
    for (int& fd : report)
      if (fd <= STDERR_FILENO) {  // would be taken over by the terminal in the child
        const int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        close(fd);
        fd = high;
      }
    if (report[0] < 0 || report[1] < 0) {
      const int err = errno;
      for (int fd : report)
        if (fd >= 0) close(fd);
      return err;
    }
    termios t = SaneTermios();
    winsize ws{};
    ws.ws_row = (unsigned short)rows;
    ws.ws_col = kCols;
    ws.ws_xpixel = kWidth;
    ws.ws_ypixel = (unsigned short)(rows * kCellH);
    const pid_t pid = forkpty(&master_, nullptr, &t, &ws);
    if (pid < 0) {
      const int err = errno;
      close(report[0]);
      close(report[1]);
      master_ = -1;
      return err;
    }
    if (pid == 0) ExecChild(program.c_str(), cargv.data(), cenv.data(), report[1]);
    pid_ = pid;
    close(report[1]);
    int err = 0;
    const ssize_t n = ReadReport(report[0], err);
    close(report[0]);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    if (n == ssize_t(sizeof err)) {
      Reap(true);
      CloseMaster();
      return err;
    }
    // Readable once the command has ended; without it the loop looks now and then.
    exitFd_ = int(syscall(SYS_pidfd_open, pid_, 0));
    if (exitFd_ >= 0) fcntl(exitFd_, F_SETFD, FD_CLOEXEC);
    SetCommandGroup(pid_);
    return 0;
  }

  int Master() const { return master_; }
  int ExitFd() const { return reaped_ ? -1 : exitFd_; }

  void SetRows(int rows) {
    if (master_ < 0) return;
    winsize ws{};
    ws.ws_row = (unsigned short)rows;
    ws.ws_col = kCols;
    ws.ws_xpixel = kWidth;
    ws.ws_ypixel = (unsigned short)(rows * kCellH);
    ioctl(master_, TIOCSWINSZ, &ws);  // the terminal sends the command SIGWINCH
  }

  // True once the command has ended (and been reaped).
  bool Reap(bool block) {
    if (pid_ < 0 || reaped_) return reaped_;
    int status;
    for (;;) {
      const pid_t r = waitpid(pid_, &status, block ? 0 : WNOHANG);
      if (r == pid_ || (r < 0 && errno == ECHILD)) {
        reaped_ = true;
        SetCommandGroup(0);
        if (exitFd_ >= 0) close(exitFd_);
        exitFd_ = -1;
        break;
      }
      if (r < 0 && errno == EINTR) continue;
      break;
    }
    return reaped_;
  }

  void CloseMaster() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

  // Hangs the command up as a closing terminal would; if it is still there after a short
  // grace, kills its process group. Returns once it is reaped.
  void HangUp() {
    if (pid_ >= 0 && !Reap(false)) {
      kill(-pid_, SIGHUP);
      kill(pid_, SIGHUP);  // in case it has not become its group's leader
      kill(-pid_, SIGCONT);
      CloseMaster();
      for (int64_t waited = 0; waited < kHangUpGraceMs && !Reap(false); waited += 10) SleepMs(10);
      if (!Reap(false)) {
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        Reap(true);
      }
    }
    CloseMaster();
    if (exitFd_ >= 0) close(exitFd_);
    exitFd_ = -1;
  }

 private:
  [[noreturn]] static void ExecChild(const char* program, char** argv, char** envp, int report) {
    // Only async-signal-safe calls from here on: everything was prepared before the fork.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU,
                    SIGALRM, SIGUSR1, SIGUSR2})
      sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Descriptors of the shell (display connection, input) are no business of the command.
    if (report > 3) close_range(3, unsigned(report - 1), 0);
    close_range(unsigned(report + 1), ~0U, 0);
    execve(program, argv, envp);
    const int err = errno;
    ssize_t ignored = write(report, &err, sizeof err);
    (void)ignored;
    _exit(127);
  }

  static ssize_t ReadReport(int fd, int& err) {
    for (;;) {
      const ssize_t n = read(fd, &err, sizeof err);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  pid_t pid_ = -1;
  int master_ = -1;
  int exitFd_ = -1;
  bool reaped_ = false;
};

// Keys and terminal replies on their way to the command; never blocks the shell. What is sent
// goes out at the next service, so the keys of one wait reach the command in one write: written
// one by one, the terminal could take the first in the command's single-key mode and echo the
// rest after the command has left that mode.
class InputQueue {
 public:
  explicit InputQueue(int fd) : fd_(fd) {}
  void Send(std::string_view bytes) {
    if (pending_.size() + bytes.size() > kMaxPendingInput) return;  // nobody is reading
    pending_.append(bytes);
  }
  void Flush() {
    while (!pending_.empty()) {
      const ssize_t n = write(fd_, pending_.data(), pending_.size());
      if (n > 0) {
        pending_.erase(0, size_t(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      pending_.clear();  // the terminal is gone
      return;
    }
  }
  bool Pending() const { return !pending_.empty(); }
  size_t Room() const { return kMaxPendingInput - pending_.size(); }

 private:
  int fd_;
  std::string pending_;
};

struct Program {
  std::string path;
  std::vector<std::string> argv;
};

// What runs the line: the named command processor, or the line's first word itself.
// Returns nullopt after saying why nothing can run.
std::optional<Program> Resolve(Screen& m, std::string_view line, const std::string& searchPath,
                               bool& viaProcessor) {
  const char* comspec = std::getenv("COMSPEC");
  viaProcessor = comspec && *comspec;
  if (viaProcessor) {
    auto found = FindProgram(comspec, searchPath);
    if (!found) {
      Say(m, std::string("The command processor ") + comspec +
                 " cannot be started: " + std::strerror(ENOENT));
      return std::nullopt;
    }
    return Program{*found, {comspec, "/C", std::string(line)}};
  }
  std::vector<std::string> args = SplitCommandLine(line);
  if (args.empty()) return std::nullopt;  // a blank line runs nothing
  auto found = FindProgram(args[0], searchPath);
  if (!found) {
    const bool path = args[0].find('/') != std::string::npos;
    Say(m, args[0] + (path ? std::string(": ") + std::strerror(ENOENT) : ": command not found"));
    return std::nullopt;
  }
  return Program{*found, std::move(args)};
}

}  // namespace

struct CommandRun::State {
  Child child;
  std::unique_ptr<InputQueue> input;
  std::unique_ptr<Console> console;
  int64_t lastOutput = 0, lastFlush = 0, endedAt = -1;
  bool unflushed = false;  // output read and not yet drawn (times alone miss one within a ms)
  bool reading = true;
  bool done = false;
};

CommandRun::CommandRun(Screen& screen, std::function<void()> bell,
                       std::function<void(int)> mouseMode)
    : screen_(screen), bell_(std::move(bell)), mouseMode_(std::move(mouseMode)) {}

CommandRun::~CommandRun() {
  if (state_) {
    // Whatever way the run is left, nothing it started stays behind.
    state_->console->SetOutput(nullptr);
    state_->child.HangUp();
  }
}

bool CommandRun::Start(std::string_view line, int rows) {
  const size_t length = CountUtf8(line);
  if (length > kMaxLine) {
    Say(screen_, "The command line has " + std::to_string(length) + " characters; at most " +
                     std::to_string(kMaxLine) + " are allowed. Nothing was run.");
    return false;
  }
  const std::string searchPath = ToolSearchPath();
  bool viaProcessor = false;
  std::optional<Program> program = Resolve(screen_, line, searchPath, viaProcessor);
  if (!program) return false;
  auto state = std::make_unique<State>();
  const int err =
      state->child.Start(program->path, program->argv, CommandEnvironment(searchPath), rows);
  if (err != 0) {
    const std::string why = std::strerror(err);
    Say(screen_, viaProcessor
                     ? "The command processor " + program->argv[0] + " cannot be started: " + why
                     : program->argv[0] + ": " + why);
    return false;
  }
  state->input = std::make_unique<InputQueue>(state->child.Master());
  state->console = std::make_unique<Console>(screen_, screen_.Foreground(), rows);
  InputQueue* input = state->input.get();
  state->console->SetOutput([input](std::string_view b) { input->Send(b); });
  state->console->SetBell([this] {
    if (bell_) bell_();
  });
  state->console->SetMouseMode([this](int mode) {
    if (mouseMode_) mouseMode_(mode);
  });
  if (screen_.Col() > kCols) screen_.LineEnd();  // the row was just filled
  state->console->Adopt();
  state->lastOutput = state->lastFlush = MonotonicMs();
  state_ = std::move(state);
  return true;
}

void CommandRun::AddFds(std::vector<pollfd>& fds) const {
  State& s = *state_;
  if (s.done) return;
  if (s.reading)
    fds.push_back({s.child.Master(), short(POLLIN | (s.input->Pending() ? POLLOUT : 0)), 0});
  if (s.child.ExitFd() >= 0) fds.push_back({s.child.ExitFd(), POLLIN, 0});
}

void CommandRun::Service() {
  State& s = *state_;
  if (s.done) return;
  char buf[4096];
  if (s.reading && s.input->Pending()) s.input->Flush();
  if (s.reading) {
    // Bounded per pass, so that a flood of output still lets the user be heard; drawn once per
    // pass at most.
    for (int chunk = 0; chunk < 64; ++chunk) {
      const ssize_t got = read(s.child.Master(), buf, sizeof buf);
      if (got > 0) {
        s.console->Feed(std::string_view(buf, size_t(got)));
        s.lastOutput = MonotonicMs();
        s.unflushed = true;
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      // EIO: nothing holds the terminal's other side any more.
      if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) s.reading = false;
      break;
    }
  }
  const int64_t now = MonotonicMs();
  // Output read in this very millisecond may have more behind it: drawn once the command
  // pauses, or a frame after the last drawing.
  const bool fresh = s.lastOutput == now;
  if (s.unflushed && (!fresh || now - s.lastFlush >= kFrameMs || !s.reading)) {
    s.console->Flush();
    s.lastFlush = now;
    s.unflushed = false;
  }
  if (s.endedAt < 0 && s.child.Reap(false)) s.endedAt = now;
  if (s.endedAt >= 0 && (!s.reading || now - std::max(s.lastOutput, s.endedAt) >= kDrainMs)) {
    // (In the second case something the command left behind keeps the terminal open.)
    s.console->Flush();
    s.done = true;
  }
}

int CommandRun::TimeoutMs() const {
  const State& s = *state_;
  if (s.done) return 0;
  const int64_t now = MonotonicMs();
  int64_t t = -1;
  auto within = [&t](int64_t ms) { t = t < 0 ? ms : std::min(t, ms); };
  if (s.unflushed) within(1);  // no longer fresh by then
  if (s.endedAt >= 0)
    within(std::max<int64_t>(0, std::max(s.lastOutput, s.endedAt) + kDrainMs - now));
  if (s.endedAt < 0 && s.child.ExitFd() < 0) within(kReapPollMs);
  return int(t);
}

bool CommandRun::Done() const { return !state_ || state_->done; }

int64_t CommandRun::QuietMs() const { return MonotonicMs() - state_->lastOutput; }

void CommandRun::Key(std::string_view key) { state_->console->Key(key); }

void CommandRun::Paste(std::string_view text) {
  constexpr size_t kMarkers = 12;  // the two markers of a bracketed paste
  const size_t room = state_->input->Room();
  if (room <= kMarkers) return;
  state_->console->Paste(text, room - kMarkers);
}

void CommandRun::Mouse(int row, int col, int buttons, int wheel, unsigned mods) {
  state_->console->Mouse(row, col, buttons, wheel, mods);
}

void CommandRun::Resize(int rows) {
  state_->console->Resize(rows);
  state_->child.SetRows(rows);
}

bool CommandRun::Cursor(int& row, int& col) const {
  if (!state_) return false;
  const Console::Cursor c = state_->console->ShownCursor();
  row = c.row;
  col = c.col;
  return c.visible;
}

void CommandRun::Finish() {
  const int endRow = state_->console->CursorRow(), endCol = state_->console->CursorCol();
  state_->console->SetOutput(nullptr);
  state_->child.HangUp();
  state_.reset();
  screen_.SetCursor(endRow, endCol);
  if (screen_.Row() > kTextAreaRows) screen_.LineEnd();
}

void RunCommand(Machine& m, std::string_view line) {
  CommandRun run(
      m.screen(), [&m] { m.device().Bell(); }, [&m](int mode) { m.device().CommandMouse(mode); });
  if (!run.Start(line, m.device().CommandRows())) return;
  m.Converse(run);
  run.Finish();
}

}  // namespace cd
