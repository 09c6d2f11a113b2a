#include "pgp/system/terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "pgp/system/wrap.h"

namespace pgp {
namespace {

// The mode to put back if a signal ends the run while echo is off; plain globals because only
// async-signal-safe work may happen in the handler.
int gTtyFd = -1;
struct termios gSaved;
volatile sig_atomic_t gModeChanged = 0;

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
    if (r <= 0) return !line.empty();
    if (c == '\n') return true;
    if (c != '\r') line.push_back(c);
  }
}

}  // namespace

void RestoreTerminalFromSignal() {
  if (gModeChanged && gTtyFd >= 0) tcsetattr(gTtyFd, TCSANOW, &gSaved);
}

Terminal::Terminal() {
  fd_ = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  gTtyFd = fd_;
}

Terminal::~Terminal() {
  if (gTtyFd == fd_) gTtyFd = -1;
  if (fd_ >= 0) close(fd_);
}

void Terminal::Write(const std::string& text) {
  std::fflush(stdout);
  if (fd_ >= 0)
    WriteAll(fd_, text.data(), text.size());
  else
    WriteAll(2, text.data(), text.size());
}

void Terminal::Tell(const std::string& text) { Write(WrapFor(fd_ >= 0 ? fd_ : 2, text)); }

std::optional<std::string> Terminal::Ask(const std::string& prompt) {
  if (fd_ < 0) return std::nullopt;
  Tell(prompt);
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
    t.c_lflag |= ECHONL;
    tcsetattr(fd_, TCSANOW, &t);
  }
  Tell(prompt);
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

}  // namespace pgp
