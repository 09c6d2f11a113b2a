/*
 * Asks questions and pages text on the controlling terminal, and undoes a run's traces when a
 * signal ends it. Terminal publishes its descriptor and saved mode in globals, and RegisterTemp
 * fills the path slots beside them; OnSignal reads both once InstallSignalHandlers has run. Pager
 * only decides which lines come next, while PageText prints them and fetches the keys. StreamPager
 * does the same for text arriving in chunks: Add cuts it into lines, Line counts rows and prompts,
 * Flush writes, and Finish must come last to release an unfinished line.
 */
#include "terminal.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "agent.h"

namespace pgp {
namespace {

// State the signal handler needs; plain globals because only
// async-signal-safe work may happen there.
int gTtyFd = -1;
struct termios gSaved;
// Set once gSaved is filled and cleared only after the old mode is back, so an interrupt in
// between finds a mode to restore.
volatile sig_atomic_t gModeChanged = 0;
constexpr int kMaxTemps = 8;
// An empty first byte marks a free slot. The terminating zero needs room too, so the longest path
// kept is 4095 bytes.
char gTemps[kMaxTemps][4096];

// Empties and removes a folder of plain files with system calls alone, since readdir and
// std::filesystem are not safe in a signal handler. Our folders hold no folders.
void RemoveFlatFolder(const char* path) {
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  alignas(8) char buf[4096];
  for (;;) {
    long n = syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (n <= 0) break;
    // Only a batch that removed something causes a rewind, so a file that cannot be removed does
    // not keep the loop going for ever.
    bool removed = false;
    for (long at = 0; at < n;) {
      struct Entry {
        uint64_t ino;
        int64_t off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
      };
      const Entry* e = reinterpret_cast<const Entry*>(buf + at);
      if (std::strcmp(e->name, ".") != 0 && std::strcmp(e->name, "..") != 0)
        removed |= unlinkat(fd, e->name, 0) == 0;
      // Records vary in length with the name, so each one tells where the next begins.
      at += e->reclen;
    }
    // Entries removed while reading may shift the rest: read from the start again.
    if (removed) lseek(fd, 0, SEEK_SET);
  }
  close(fd);
  rmdir(path);
}

void OnSignal(int sig) {
  if (gModeChanged && gTtyFd >= 0) tcsetattr(gTtyFd, TCSANOW, &gSaved);
  // On Linux unlink fails with EISDIR on a folder, which is how a registered folder is told from a
  // file.
  for (auto& t : gTemps)
    if (t[0] && unlink(t) != 0 && errno == EISDIR) RemoveFlatFolder(t);
  ForgetUnlockedKeysFromSignal();
  const char msg[] = "\nInterrupted.\n";
  ssize_t ignored = write(2, msg, sizeof msg - 1);
  (void)ignored;
  _exit(128 + sig);
}

// write may take only part of the bytes, so the loop moves on by what was taken and repeats a call
// that a signal cut short.
bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Reads up to a newline; false when nothing could be read at all.
bool ReadLine(int fd, std::string& line) {
  line.clear();
  for (;;) {
    char c;
    ssize_t r = read(fd, &c, 1);
    if (r < 0 && errno == EINTR) continue;
    // End of input or an error after some characters still hands back the partial line.
    if (r <= 0) return !line.empty();
    if (c == '\n') return true;
    if (c != '\r') line.push_back(c);
  }
}

}  // namespace

const char kMorePrompt[] = "-- More -- (Space: next screen, Enter: next line, Q: quit)";

Terminal& Terminal::Get() {
  static Terminal t;
  return t;
}

Terminal::Terminal() {
  fd_ = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  gTtyFd = fd_;
}

void Terminal::Write(const std::string& text) {
  // Text still buffered in stdout goes out first, so it keeps its place ahead of what is written
  // directly to the descriptor.
  std::fflush(stdout);
  if (fd_ >= 0)
    WriteAll(fd_, text.data(), text.size());
  else
    WriteAll(2, text.data(), text.size());
}

std::optional<std::string> Terminal::Ask(const std::string& prompt) {
  if (fd_ < 0) return std::nullopt;
  Write(prompt);
  std::string line;
  if (!ReadLine(fd_, line)) return std::nullopt;
  return line;
}

bool Terminal::AskYesNo(const std::string& prompt) {
  auto a = Ask(prompt);
  return a && !a->empty() && ((*a)[0] == 'y' || (*a)[0] == 'Y');
}

std::optional<std::string> Terminal::AskHidden(const std::string& prompt) {
  if (fd_ < 0) return std::nullopt;
  // Echo goes off before the prompt shows, and without flushing: a phrase typed the moment the
  // prompt appears is neither shown nor thrown away.
  struct termios t;
  bool haveMode = tcgetattr(fd_, &t) == 0;
  if (haveMode) {
    gSaved = t;
    gModeChanged = 1;
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // The newline is still echoed, so output after the hidden answer starts on a fresh row.
    t.c_lflag |= ECHONL;
    tcsetattr(fd_, TCSANOW, &t);
  }
  Write(prompt);
  std::string line;
  bool ok = ReadLine(fd_, line);
  if (haveMode) {
    tcsetattr(fd_, TCSANOW, &gSaved);
    gModeChanged = 0;
  }
  if (!ok) return std::nullopt;
  return line;
}

int Terminal::ReadKey() {
  if (fd_ < 0) return -1;
  struct termios t;
  bool haveMode = tcgetattr(fd_, &t) == 0;
  if (haveMode) {
    gSaved = t;
    gModeChanged = 1;
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    // With ICANON off, read returns as soon as one byte is there and waits for it without a
    // timeout.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd_, TCSANOW, &t);
  }
  unsigned char c = 0;
  ssize_t r;
  do {
    r = read(fd_, &c, 1);
  } while (r < 0 && errno == EINTR);
  if (haveMode) {
    tcsetattr(fd_, TCSANOW, &gSaved);
    gModeChanged = 0;
  }
  return r == 1 ? c : -1;
}

// Two rows is the least that works: one for text and one for the prompt.
Pager::Pager(std::vector<std::string> lines, size_t screenLines)
    : lines_(std::move(lines)), screen_(screenLines < 2 ? 2 : screenLines) {}

std::vector<std::string> Pager::Take(size_t n) {
  std::vector<std::string> out;
  while (n-- > 0 && next_ < lines_.size()) out.push_back(lines_[next_++]);
  // Done is set along with the last line, so no prompt follows the end. With 24 rows and 30 lines,
  // Start gives 23, a Space gives the other 7, and paging is over.
  if (next_ >= lines_.size()) done_ = true;
  return out;
}

std::vector<std::string> Pager::Start() {
  // One row of the screen is kept for the prompt.
  return Take(screen_ - 1);
}

std::vector<std::string> Pager::Press(int key) {
  if (done_) return {};
  switch (key) {
    case ' ':
      return Take(screen_ - 1);
    case '\r':
    case '\n':
      return Take(1);
    case 'q':
    case 'Q':
    case -1:
      done_ = true;
      return {};
    // An unknown key shows nothing and leaves the pager open, so PageText prompts again.
    default:
      return {};
  }
}

// Empty lines inside the text are kept: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

void PageText(const std::string& text) {
  Terminal& tty = Terminal::Get();
  if (!tty.Available()) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return;
  }
  Pager pager(SplitLines(text), 24);
  auto show = [&](const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    tty.Write(out);
  };
  show(pager.Start());
  while (!pager.Done()) {
    tty.Write(kMorePrompt);
    int key = tty.ReadKey();
    // Carriage return, then clear the prompt's row before more text comes.
    tty.Write("\r\x1b[K");
    show(pager.Press(key));
  }
}

// room_ is computed from screen_, which works because the class declares screen_ first.
StreamPager::StreamPager(size_t screenLines)
    : screen_(screenLines < 2 ? 2 : screenLines),
      room_(screen_ - 1),
      tty_(Terminal::Get().Available()) {}

void StreamPager::Flush() {
  if (pending_.empty()) return;
  if (tty_) {
    Terminal::Get().Write(pending_);
  } else {
    std::fwrite(pending_.data(), 1, pending_.size(), stdout);
  }
  pending_.clear();
}

void StreamPager::Line(const std::string& line) {
  if (quit_) return;
  // Rows held in pending_ must be on the screen before the prompt. A key that grants no room
  // leaves room_ at 0, so the loop asks again.
  while (tty_ && room_ == 0) {
    Flush();
    Terminal& tty = Terminal::Get();
    tty.Write(kMorePrompt);
    int key = tty.ReadKey();
    tty.Write("\r\x1b[K");
    if (key == ' ') room_ = screen_ - 1;
    if (key == '\r' || key == '\n') room_ = 1;
    if (key == 'q' || key == 'Q' || key == -1) {
      quit_ = true;
      return;
    }
  }
  pending_ += line;
  pending_ += '\n';
  // Without a terminal nothing refills room_, so it stops at 0 instead of wrapping round.
  if (room_) --room_;
  // Keeps pending_ from growing with the size of a single large Add.
  if (pending_.size() >= 65536) Flush();
}

void StreamPager::Add(const char* data, size_t size) {
  partial_.append(data, size);
  size_t start = 0, nl;
  while ((nl = partial_.find('\n', start)) != std::string::npos) {
    Line(partial_.substr(start, nl - start));
    start = nl + 1;
  }
  // Only the unfinished tail stays: Add of "ab\ncd" shows "ab" and holds "cd" until a later
  // newline or Finish.
  partial_.erase(0, start);
  Flush();
}

void StreamPager::Finish() {
  if (!partial_.empty()) Line(partial_);
  partial_.clear();
  Flush();
  std::fflush(stdout);
}

void RegisterTemp(const std::string& path) {
  for (auto& t : gTemps)
    if (!t[0] && path.size() < sizeof t) {
      std::memcpy(t, path.c_str(), path.size() + 1);
      return;
    }
}

void UnregisterTemp(const std::string& path) {
  for (auto& t : gTemps)
    if (t[0] && path == t) t[0] = 0;
}

namespace {
// Handlers and holds use the same list, so each signal that OnSignal handles is also one that
// SignalsHeld blocks.
const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2};
sigset_t gHeldBefore;
}  // namespace

SignalsHeld::SignalsHeld() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEndingSignals) sigaddset(&set, sig);
  sigprocmask(SIG_BLOCK, &set, &gHeldBefore);
}

SignalsHeld::~SignalsHeld() { sigprocmask(SIG_SETMASK, &gHeldBefore, nullptr); }

void InstallSignalHandlers() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : kEndingSignals) sigaction(sig, &sa, nullptr);
}

}  // namespace pgp
