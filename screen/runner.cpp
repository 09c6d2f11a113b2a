// The command processor behind RunCommand: checks and splits the line, finds the program, runs
// it in a pseudo-terminal whose output is drawn on the machine's screen, and passes the user's
// keys to it until it ends.
#include "runner.h"
#include "signals.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "cmdline.h"
#include "console.h"
#include "machine.h"

extern char** environ;

namespace cd {
namespace {

constexpr size_t kMaxLine = 124;
constexpr int kPollMs = 20;        // the device must hear from us at least this often
constexpr int64_t kDrainMs = 200;
constexpr int64_t kFrameMs = 16;  // after the command ended, output still trickling in
constexpr int64_t kHangUpGraceMs = 500;
constexpr size_t kMaxPendingInput = 64 * 1024;
constexpr const char* kTerm = "xterm-256color";

// A line of its own on the run screen, the way a command processor reports; a message longer
// than a row breaks between words.
void Say(Machine& m, const std::string& message) {
  if (m.screen().Col() != 1) m.screen().LineEnd();
  for (const std::string& row : WrapAtBlanks(message, kCols)) m.PrintText(row, true);
}

std::string SelfExe() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

std::vector<std::string> ChildEnvironment(const std::string& searchPath) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view v(*e);
    // The size comes from the terminal itself; stale values would override it.
    if (v.starts_with("PATH=") || v.starts_with("TERM=") || v.starts_with("COLUMNS=") ||
        v.starts_with("LINES="))
      continue;
    env.emplace_back(v);
  }
  env.push_back("PATH=" + searchPath);
  env.push_back(std::string("TERM=") + kTerm);
  return env;
}

std::vector<char*> CStrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (std::string& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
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
  int Start(const std::string& program, std::vector<std::string> argv,
            std::vector<std::string> env) {
    std::vector<char*> cargv = CStrings(argv), cenv = CStrings(env);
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
    ws.ws_row = kRows;
    ws.ws_col = kCols;
    ws.ws_xpixel = kWidth;
    ws.ws_ypixel = kHeight;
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
    return 0;
  }

  int Master() const { return master_; }

  // True once the command has ended (and been reaped).
  bool Reap(bool block) {
    if (pid_ < 0 || reaped_) return reaped_;
    int status;
    for (;;) {
      const pid_t r = waitpid(pid_, &status, block ? 0 : WNOHANG);
      if (r == pid_ || (r < 0 && errno == ECHILD)) {
        reaped_ = true;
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
  bool reaped_ = false;
};

// Tells the device a command runs, and that it ended, however the runner is left.
class CommandSession {
 public:
  explicit CommandSession(Device& d) : device_(d) { device_.CommandStarted(); }
  ~CommandSession() {
    try {
      End();
    } catch (...) {
    }
  }
  void End() {
    if (active_) {
      active_ = false;
      device_.CommandEnded();
    }
  }

 private:
  Device& device_;
  bool active_ = true;
};

// Keys and terminal replies on their way to the command; never blocks the shell.
class InputQueue {
 public:
  explicit InputQueue(int fd) : fd_(fd) {}
  void Send(std::string_view bytes) {
    if (pending_.size() + bytes.size() > kMaxPendingInput) return;  // nobody is reading
    pending_.append(bytes);
    if (!held_) Flush();
  }
  // The keys of one wait go in one write: written one by one, the terminal could take the first
  // in the command's single-key mode and echo the rest after the command has left that mode.
  void Hold() { held_ = true; }
  void Release() {
    held_ = false;
    Flush();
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

 private:
  int fd_;
  std::string pending_;
  bool held_ = false;
};

struct Program {
  std::string path;
  std::vector<std::string> argv;
};

// What runs the line: the named command processor, or the line's first word itself.
// Returns nullopt after saying why nothing can run.
std::optional<Program> Resolve(Machine& m, std::string_view line, const std::string& searchPath,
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

// Passes output to the screen and keys to the command until it has ended.
void Converse(Machine& m, CommandSession& session, Child& child, Console& console,
              InputQueue& input) {
  const int inputFd = m.device().InputFd();
  int64_t lastOutput = MonotonicMs();
  int64_t lastFlush = lastOutput;
  bool unflushed = false;  // output read and not yet drawn (times alone miss one within a ms)
  int64_t endedAt = -1;
  bool reading = true;
  std::vector<InputEvent> events;
  char buf[4096];
  for (;;) {
    pollfd fds[2];
    nfds_t n = 0;
    if (reading) fds[n++] = {child.Master(), short(POLLIN | (input.Pending() ? POLLOUT : 0)), 0};
    if (inputFd >= 0) fds[n++] = {inputFd, POLLIN, 0};
    poll(fds, n, kPollMs);
    if (reading && (fds[0].revents & POLLOUT)) input.Flush();
    if (reading && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      // Bounded per pass, so that a flood of output still lets the device be heard; drawn once
      // per pass.
      for (int chunk = 0; chunk < 64; ++chunk) {
        const ssize_t got = read(child.Master(), buf, sizeof buf);
        if (got > 0) {
          console.Feed(std::string_view(buf, size_t(got)));
          lastOutput = MonotonicMs();
          unflushed = true;
          continue;
        }
        if (got < 0 && errno == EINTR) continue;
        // EIO: nothing holds the terminal's other side any more.
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) reading = false;
        break;
      }
    }
    const int64_t now = MonotonicMs();
    // A command pouring out output is drawn at most once a frame; the rest as soon as it pauses.
    const bool fresh = lastOutput == now;
    if (unflushed && (!fresh || now - lastFlush >= kFrameMs || !reading)) {
      console.Flush();
      lastFlush = now;
      unflushed = false;
    }
    if (endedAt < 0 && child.Reap(false)) endedAt = now;
    if (endedAt >= 0) {
      const bool done = !reading || now - std::max(lastOutput, endedAt) >= kDrainMs;
      // (In the second case something the command left behind keeps the terminal open.)
      if (done) {
        console.Flush();
        return;
      }
    }
    m.device().Present(m.CurrentFrame());
    events.clear();
    m.device().Wait({WaitKind::Command, 0, now - lastOutput}, events);
    if (PendingEndSignal()) {
      console.SetOutput(nullptr);
      child.HangUp();
      session.End();
      m.EndIfSignalled();
    }
    input.Hold();
    for (const InputEvent& ev : events) {
      switch (ev.type) {
        case InputEvent::Type::Key:
          console.Key(ev.key);
          break;
        case InputEvent::Type::Break:
          console.Key("\x03");  // the terminal's interrupt character
          break;
        case InputEvent::Type::Mouse:
          m.HandleMouse(ev);
          break;
        case InputEvent::Type::Close:
          console.SetOutput(nullptr);
          child.HangUp();
          session.End();
          m.EndForClose(ev.signal);
      }
    }
    input.Release();
  }
}

}  // namespace

void RunCommandLine(Machine& m, std::string_view line) {
  const size_t length = CountCharacters(line);
  if (length > kMaxLine) {
    Say(m, "The command line has " + std::to_string(length) + " characters; at most " +
               std::to_string(kMaxLine) + " are allowed. Nothing was run.");
    return;
  }
  const std::string searchPath = ChildSearchPath(std::getenv("PATH"), ToolFolder(SelfExe()));
  bool viaProcessor = false;
  std::optional<Program> program = Resolve(m, line, searchPath, viaProcessor);
  if (!program) return;

  Screen& screen = m.screen();
  int startError = 0;
  int endRow = screen.Row(), endCol = screen.Col();
  {
    CommandSession session(m.device());
    Child child;
    startError = child.Start(program->path, program->argv, ChildEnvironment(searchPath));
    if (startError == 0) {
      InputQueue input(child.Master());
      Console console(screen, screen.Foreground());
      console.SetOutput([&](std::string_view b) { input.Send(b); });
      console.SetBell([&] { m.device().Bell(); });
      if (screen.Col() > kCols) screen.LineEnd();  // the row was just filled
      console.Adopt();
      // Keys typed before the command started were not typed to it: a stray key must never
      // answer one of its questions (an overwrite, a removal).
      m.keyboard().clear();
      Converse(m, session, child, console, input);
      endRow = console.CursorRow();
      endCol = console.CursorCol();
    }
  }
  if (startError != 0) {
    const std::string why = std::strerror(startError);
    Say(m, viaProcessor ? "The command processor " + program->argv[0] + " cannot be started: " + why
                        : program->argv[0] + ": " + why);
    return;
  }
  // Keys the command did not read go with it: its output stays until a fresh key.
  m.keyboard().clear();
  screen.SetCursor(endRow, endCol);
  if (screen.Row() > kTextAreaRows) screen.LineEnd();
}

}  // namespace cd
