// The terminal display: the 80 x 25 text grid shown one terminal cell per text cell, graphics as
// block characters, input from the terminal in raw mode with its mouse reporting.
//
// Only the terminfo half of ncurses is used (what the terminal can do and which keys it sends);
// the picture and the input are our own. Curses' screen would keep a second copy of the picture
// and cap colours at its colour pairs, while each frame here is worked out from the framebuffer,
// compared with a shadow of what was sent and written with one write(). Input is read raw and
// decoded by terminal_input.cpp: one decoder for keys and both mouse report forms, whatever the
// terminal description expects, with a short Esc delay we control.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "device.h"
#include "keys.h"
#include "terminal_cells.h"
#include "terminal_input.h"

namespace cd {

// The terminfo calls, defined at the end of the file: the terminfo header defines every
// capability name (lines, columns, buttons...) as a macro.
namespace tinfo {
enum class Setup { Ok, Unusable, NoDatabase };
Setup Load(int fd);
void Free();
const char* String(const char* name);  // nullptr when absent
int Number(const char* name);          // -1 when absent
bool Flag(const char* name);
}  // namespace tinfo

namespace {

constexpr int kEscDelayMs = 25;    // a lone Esc is the Esc key after this long without more bytes
constexpr int kMouseQuietMs = 30;  // at the end, how long mouse reports may still be on their way

const char kMouseOn[] = "\x1b[?1000h\x1b[?1002h\x1b[?1006h";
const char kMouseOff[] = "\x1b[?1006l\x1b[?1002l\x1b[?1000l";
const char kClear[] = "\x1b[H\x1b[2J";

// What the signal handlers need, and nothing else: they may only write bytes and reset the
// terminal's settings. One terminal device per process.
struct SignalState {
  bool active = false;
  int inFd = -1, outFd = -1, pipeWrite = -1;
  termios saved{};
  char restore[512] = {};
  size_t restoreLen = 0;
  volatile sig_atomic_t deliverAsClose = 0;  // a Wait (or the runner) will see the pipe
  volatile sig_atomic_t closeRequested = 0;
  volatile sig_atomic_t resized = 0;
  // The handlers these replaced: the program's own way of ending on a signal, told first.
  void (*previous[NSIG])(int) = {};
};
SignalState gSignal;

void RestoreTerminalNow() {
  // CAN first: a frame cut off by the signal may have left an escape sequence open.
  const char cancel = 0x18;
  ssize_t ignored = write(gSignal.outFd, &cancel, 1);
  ignored = write(gSignal.outFd, gSignal.restore, gSignal.restoreLen);
  (void)ignored;
  tcsetattr(gSignal.inFd, TCSADRAIN, &gSignal.saved);
}

void WakePipe(char why) {
  ssize_t ignored = write(gSignal.pipeWrite, &why, 1);
  (void)ignored;
}

void OnEndSignal(int sig) {
  const int savedErrno = errno;
  if (gSignal.deliverAsClose && !gSignal.closeRequested) {
    // The waiting machine unwinds to main, whose destructors restore the terminal: with the
    // program's own end-signal handling when there is one (and its exit status), else as the
    // display closing.
    gSignal.closeRequested = 1;
    if (gSignal.previous[sig]) gSignal.previous[sig](sig);
    WakePipe('c');
    errno = savedErrno;
    return;
  }
  RestoreTerminalNow();
  signal(sig, SIG_DFL);
  raise(sig);  // delivered when the handler returns: the program ends by this signal
  errno = savedErrno;
}

void OnResizeSignal(int) {
  const int savedErrno = errno;
  gSignal.resized = 1;
  WakePipe('r');
  errno = savedErrno;
}

constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT};

// A terminfo string without its padding ("$<5>"), or `fallback` when the terminal lacks it.
std::string Cap(const char* name, const char* fallback = "") {
  const char* s = tinfo::String(name);
  if (s == nullptr) return fallback;
  std::string out;
  for (const char* p = s; *p; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* end = std::strchr(p, '>');
      if (end) {
        p = end;
        continue;
      }
    }
    out += *p;
  }
  return out;
}

bool HasCap(const char* name) { return tinfo::String(name) != nullptr; }
using tinfo::Flag;

term::KeyTable KeysFromTerminfo() {
  struct Named {
    const char* cap;
    std::string key;
  };
  const Named named[] = {
      {"kcuu1", keys::Scan(keys::kUp)},   {"kcud1", keys::Scan(keys::kDown)},
      {"kcub1", keys::Scan(keys::kLeft)}, {"kcuf1", keys::Scan(keys::kRight)},
      {"khome", keys::Scan(keys::kHome)}, {"kend", keys::Scan(keys::kEnd)},
      {"kpp", keys::Scan(keys::kPgUp)},   {"knp", keys::Scan(keys::kPgDn)},
      {"kich1", keys::Scan(keys::kIns)},  {"kdch1", keys::Scan(keys::kDel)},
      {"kf1", keys::Scan(keys::kF1)},     {"kf2", keys::Scan(keys::kF1 + 1)},
      {"kf3", keys::Scan(keys::kF1 + 2)}, {"kf4", keys::Scan(keys::kF1 + 3)},
      {"kf5", keys::Scan(keys::kF1 + 4)}, {"kf6", keys::Scan(keys::kF1 + 5)},
      {"kf7", keys::Scan(keys::kF1 + 6)}, {"kf8", keys::Scan(keys::kF1 + 7)},
      {"kf9", keys::Scan(keys::kF1 + 8)}, {"kf10", keys::Scan(keys::kF1 + 9)},
  };
  term::KeyTable table;
  for (const Named& n : named) {
    std::string s = Cap(n.cap);
    // Only escape sequences: single bytes mean the same on every terminal.
    if (s.size() > 1 && s[0] == '\x1b') table.emplace_back(std::move(s), n.key);
  }
  return table;
}

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

class TerminalDevice : public Device {
 public:
  TerminalDevice();
  ~TerminalDevice() override;

  bool HasMouse() const override { return mouse_; }
  void Present(const Frame& frame) override;
  void Wait(const WaitRequest& req, std::vector<InputEvent>& out) override;
  void Bell() override { WriteAll(bell_); }
  void WarpPointer(int, int) override;
  int InputFd() const override { return epollFd_; }
  void CommandStarted() override;
  void CommandEnded() override;

 private:
  void OpenFds();
  void ReadCapabilities();
  void EnterRawMode();
  void ReadSize();
  void HandleResize();
  void ReadInput();
  void Decoded(std::vector<InputEvent>& fresh);
  void Deliver(std::vector<InputEvent>& out);
  void DrainPipe();
  void WriteAll(const std::string& s);
  void ShowEnlargeRequest(std::string& out);
  void Cleanup();

  int inFd_ = -1, outFd_ = -1, ttyFd_ = -1;
  int pipe_[2] = {-1, -1};
  int epollFd_ = -1;
  bool rawMode_ = false;
  termios raw_{};
  struct sigaction oldActions_[4] = {};
  bool handlersInstalled_ = false;

  std::string termName_;
  term::ColourMode colourMode_ = term::ColourMode::Xterm256;
  bool mouse_ = false;
  bool mouseReporting_ = false;
  bool altScreen_ = false;
  std::string enter_, civis_, cnorm_, sgr0_, bell_;

  int cols_ = kCols, rows_ = kRows;
  bool tooSmall_ = false;
  bool needClear_ = true;
  bool messageShown_ = false;
  bool cursorShown_ = true;  // until the start sequence hides it
  bool hungUp_ = false;
  bool commandRunning_ = false;

  term::Painter painter_;
  std::vector<term::TermCell> want_;
  uint64_t shownVersion_ = 0;
  Frame lastFrame_;
  bool haveFrame_ = false;

  term::InputDecoder decoder_;
  std::deque<InputEvent> queue_;
  int64_t lastByteMs_ = 0;
  int deliveredButtons_ = 0;
};

TerminalDevice::TerminalDevice() : painter_(term::PaintCaps{}), want_(size_t(kCols) * kRows) {
  if (gSignal.active) throw DisplayError{"the terminal display is already open"};
  try {
    OpenFds();
    ReadCapabilities();
    ReadSize();
    EnterRawMode();
  } catch (...) {
    Cleanup();
    throw;
  }
}

void TerminalDevice::OpenFds() {
  inFd_ = isatty(STDIN_FILENO) ? STDIN_FILENO : -1;
  outFd_ = isatty(STDOUT_FILENO) ? STDOUT_FILENO : -1;
  if (inFd_ < 0 || outFd_ < 0) {
    ttyFd_ = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (ttyFd_ < 0)
      throw DisplayError{"no terminal: standard input or output is not a terminal and " +
                         Errno("/dev/tty")};
    if (inFd_ < 0) inFd_ = ttyFd_;
    if (outFd_ < 0) outFd_ = ttyFd_;
  }
}

void TerminalDevice::ReadCapabilities() {
  const char* termEnv = std::getenv("TERM");
  if (!termEnv || !*termEnv) throw DisplayError{"no terminal type: TERM is not set"};
  termName_ = termEnv;
  switch (tinfo::Load(outFd_)) {
    case tinfo::Setup::Ok:
      break;
    case tinfo::Setup::Unusable:
      throw DisplayError{"no usable terminfo description for terminal type '" + termName_ +
                         "' (unknown, generic or hardcopy)"};
    case tinfo::Setup::NoDatabase:
      throw DisplayError{"no terminfo database found (terminal type '" + termName_ + "')"};
  }
  struct FreeTerminfo {
    ~FreeTerminfo() { tinfo::Free(); }
  } freeLater;

  if (!HasCap("cup"))
    throw DisplayError{"terminal type '" + termName_ + "' cannot move its cursor (no cup)"};
  const char* ct = std::getenv("COLORTERM");
  const bool direct =
      (ct && (std::strcmp(ct, "truecolor") == 0 || std::strcmp(ct, "24bit") == 0)) || Flag("RGB") ||
      Flag("Tc");
  const int colours = tinfo::Number("colors");
  if (direct)
    colourMode_ = term::ColourMode::Direct;
  else if (colours >= 256)
    colourMode_ = term::ColourMode::Xterm256;
  else if (colours >= 8)
    colourMode_ = term::ColourMode::Ansi16;
  else
    throw DisplayError{"terminal type '" + termName_ + "' shows no colours"};

  const char* m = std::getenv("CIPHERDESK_MOUSE");
  mouse_ = HasCap("kmous") && !(m && std::strcmp(m, "none") == 0);
  altScreen_ = HasCap("smcup");
  civis_ = Cap("civis", "\x1b[?25l");
  cnorm_ = Cap("cnorm", "\x1b[?25h");
  sgr0_ = Cap("sgr0", "\x1b[m");
  bell_ = Cap("bel", "\a");
  const std::string smcup = Cap("smcup"), rmcup = Cap("rmcup");

  // Mouse reporting comes on with the first reset of the mouse driver (WarpPointer): in
  // keyboard operation the terminal keeps its own use of the mouse, such as selecting text.
  enter_ = smcup + civis_ + sgr0_ + kClear;
  // Mouse reporting off, colours reset, cursor shown, alternate screen left; without an
  // alternate screen the screen is cleared instead.
  const std::string restore =
      (mouse_ ? kMouseOff : "") + sgr0_ + (altScreen_ ? "" : kClear) + cnorm_ + rmcup;
  if (restore.size() > sizeof gSignal.restore)
    throw DisplayError{"terminal type '" + termName_ + "' has overlong control strings"};
  std::memcpy(gSignal.restore, restore.data(), restore.size());
  gSignal.restoreLen = restore.size();

  term::PaintCaps caps;
  caps.mode = colourMode_;
  caps.eraseChars = HasCap("ech") && Flag("bce");
  caps.lastCellSafe = Flag("xenl");
  painter_ = term::Painter(caps);
  decoder_ = term::InputDecoder(KeysFromTerminfo());
}

void TerminalDevice::ReadSize() {
  winsize ws{};
  if (ioctl(outFd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    cols_ = ws.ws_col;
    rows_ = ws.ws_row;
  }
  tooSmall_ = cols_ < kCols || rows_ < kRows;
  painter_.SetTerminalSize(cols_, rows_);
}

void TerminalDevice::EnterRawMode() {
  if (tcgetattr(inFd_, &gSignal.saved) != 0)
    throw DisplayError{Errno("cannot read the terminal's settings")};
  raw_ = gSignal.saved;
  // Every key as it is typed, nothing echoed, no signals from keys (Ctrl+C and Ctrl+\ are
  // input), no flow control, no translation of carriage returns either way.
  raw_.c_iflag &=
      ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  raw_.c_oflag &= ~tcflag_t(OPOST);
  raw_.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw_.c_cflag &= ~tcflag_t(CSIZE | PARENB);
  raw_.c_cflag |= CS8;
  raw_.c_cc[VMIN] = 0;  // reads return at once; poll() does the waiting
  raw_.c_cc[VTIME] = 0;

  if (pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) != 0) throw DisplayError{Errno("pipe")};
  epollFd_ = epoll_create1(EPOLL_CLOEXEC);
  if (epollFd_ < 0) throw DisplayError{Errno("epoll")};
  for (int fd : {inFd_, pipe_[0]}) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) != 0) throw DisplayError{Errno("epoll")};
  }

  gSignal.inFd = inFd_;
  gSignal.outFd = outFd_;
  gSignal.pipeWrite = pipe_[1];
  gSignal.deliverAsClose = 0;
  gSignal.closeRequested = 0;
  gSignal.resized = 0;
  gSignal.active = true;

  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  for (int s : kEndSignals) sigaddset(&sa.sa_mask, s);
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = OnEndSignal;
  for (int i = 0; i < 3; ++i) {
    sigaction(kEndSignals[i], &sa, &oldActions_[i]);
    const struct sigaction& old = oldActions_[i];
    const bool plain =
        !(old.sa_flags & SA_SIGINFO) && old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN;
    gSignal.previous[kEndSignals[i]] = plain ? old.sa_handler : nullptr;
  }
  sa.sa_handler = OnResizeSignal;
  sigaction(SIGWINCH, &sa, &oldActions_[3]);
  handlersInstalled_ = true;

  if (tcsetattr(inFd_, TCSADRAIN, &raw_) != 0)
    throw DisplayError{Errno("cannot set up the terminal")};
  rawMode_ = true;
  WriteAll(enter_);
  cursorShown_ = false;
}

void TerminalDevice::Cleanup() {
  gSignal.deliverAsClose = 0;
  if (rawMode_) {
    if (mouseReporting_) {
      // The program usually ends on a button press; its release, reported before the terminal
      // has seen reporting go off, would be typed at the shell. Let it come and drop it.
      WriteAll(kMouseOff);
      const int64_t until = NowMs() + kMouseQuietMs;
      char buf[256];
      for (int64_t now = NowMs(); now < until && !hungUp_; now = NowMs()) {
        pollfd p{inFd_, POLLIN, 0};
        if (poll(&p, 1, int(until - now)) <= 0 || read(inFd_, buf, sizeof buf) <= 0) break;
      }
    }
    WriteAll(std::string(gSignal.restore, gSignal.restoreLen));
    tcsetattr(inFd_, mouseReporting_ ? TCSAFLUSH : TCSADRAIN, &gSignal.saved);
    rawMode_ = false;
  }
  if (handlersInstalled_) {
    for (int i = 0; i < 3; ++i) sigaction(kEndSignals[i], &oldActions_[i], nullptr);
    sigaction(SIGWINCH, &oldActions_[3], nullptr);
    handlersInstalled_ = false;
  }
  gSignal.active = false;
  for (int* fd : {&epollFd_, &pipe_[0], &pipe_[1], &ttyFd_})
    if (*fd >= 0) {
      close(*fd);
      *fd = -1;
    }
}

TerminalDevice::~TerminalDevice() { Cleanup(); }

void TerminalDevice::WriteAll(const std::string& s) {
  size_t done = 0;
  while (done < s.size() && !hungUp_) {
    const ssize_t n = write(outFd_, s.data() + done, s.size() - done);
    if (n > 0) {
      done += size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{outFd_, POLLOUT, 0};
      if (poll(&p, 1, 1000) <= 0) return;
    } else {
      hungUp_ = true;  // the terminal has gone; the next Wait says so
    }
  }
}

void TerminalDevice::HandleResize() {
  gSignal.resized = 0;
  ReadSize();
  needClear_ = true;
  messageShown_ = false;
  painter_.Forget();
  if (haveFrame_) Present(lastFrame_);
}

void TerminalDevice::ShowEnlargeRequest(std::string& out) {
  const std::string text = "Please enlarge the terminal to at least " + std::to_string(kCols) +
                           " x " + std::to_string(kRows) + " (now " + std::to_string(cols_) +
                           " x " + std::to_string(rows_) + ")";
  out += sgr0_;
  out += kClear;
  // Word-wrapped to the width there is.
  int row = 1;
  size_t pos = 0;
  while (pos < text.size() && row <= rows_) {
    size_t len = std::min(text.size() - pos, size_t(cols_));
    if (pos + len < text.size()) {
      const size_t space = text.rfind(' ', pos + len);
      if (space != std::string::npos && space > pos) len = space - pos;
    }
    out += "\x1b[" + std::to_string(row) + ";1H" + text.substr(pos, len);
    pos += len;
    while (pos < text.size() && text[pos] == ' ') ++pos;
    ++row;
  }
  painter_.Forget();
}

void TerminalDevice::Present(const Frame& frame) {
  lastFrame_ = frame;
  haveFrame_ = frame.screen != nullptr;
  if (gSignal.resized) HandleResize();
  if (!frame.screen) return;
  std::string out;
  if (tooSmall_) {
    if (messageShown_) return;
    ShowEnlargeRequest(out);
    if (cursorShown_) out += civis_;
    cursorShown_ = false;
    messageShown_ = true;
    needClear_ = true;
    WriteAll(out);
    return;
  }
  bool paint = frame.screen->Version() != shownVersion_;
  if (needClear_) {
    out += sgr0_;
    out += kClear;
    painter_.Forget();
    needClear_ = false;
    paint = true;
  }
  if (paint) {
    const Screen& s = *frame.screen;
    std::array<uint32_t, 16> rgb, codes;
    for (int a = 0; a < 16; ++a) {
      rgb[a] = s.AttributeRgb(a);
      codes[a] = term::ColourCode(rgb[a], colourMode_);
    }
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        want_[size_t(r - 1) * kCols + (c - 1)] = term::CellPicture(s, r, c, rgb, codes);
    painter_.Paint(want_, out);
    shownVersion_ = s.Version();
  }
  if (frame.cursorMark) {
    painter_.MoveTo(std::clamp(frame.markRow, 1, kRows), std::clamp(frame.markCol, 1, kCols), out);
    if (!cursorShown_) out += cnorm_;
    cursorShown_ = true;
  } else if (cursorShown_) {
    out += civis_;
    cursorShown_ = false;
  }
  if (!out.empty()) WriteAll(out);
}

void TerminalDevice::WarpPointer(int, int) {
  // The terminal's pointer cannot be moved; but a reset means the program now reads the mouse.
  if (mouse_ && !mouseReporting_) {
    WriteAll(kMouseOn);
    mouseReporting_ = true;
  }
}

void TerminalDevice::DrainPipe() {
  char buf[64];
  while (read(pipe_[0], buf, sizeof buf) > 0) {
  }
}

void TerminalDevice::Decoded(std::vector<InputEvent>& fresh) {
  for (InputEvent& e : fresh) {
    // While the screen cannot be seen, a click could only hit something by chance.
    if (tooSmall_ && e.type == InputEvent::Type::Mouse && e.buttons != 0) continue;
    queue_.push_back(std::move(e));
  }
  fresh.clear();
}

void TerminalDevice::ReadInput() {
  char buf[4096];
  std::vector<InputEvent> fresh;
  for (;;) {
    const ssize_t n = read(inFd_, buf, sizeof buf);
    if (n > 0) {
      decoder_.Feed(std::string_view(buf, size_t(n)), false, fresh);
      Decoded(fresh);
      lastByteMs_ = NowMs();
      if (size_t(n) < sizeof buf) return;
    } else if (n == 0) {
      hungUp_ = true;  // poll said readable and there is nothing: the terminal has gone
      return;
    } else {
      if (errno != EINTR && errno != EAGAIN) hungUp_ = true;
      return;
    }
  }
}

void TerminalDevice::Deliver(std::vector<InputEvent>& out) {
  // A press and its release must not reach the machine in one go: the menus look at the button
  // state between waits, so a change of buttons ends the delivery.
  while (!queue_.empty()) {
    InputEvent e = std::move(queue_.front());
    queue_.pop_front();
    const bool change = e.type == InputEvent::Type::Mouse && e.buttons != deliveredButtons_;
    if (e.type == InputEvent::Type::Mouse) deliveredButtons_ = e.buttons;
    out.push_back(std::move(e));
    if (change) break;
  }
}

void TerminalDevice::Wait(const WaitRequest& req, std::vector<InputEvent>& out) {
  gSignal.deliverAsClose = 1;
  const int64_t deadline = NowMs() + std::max(req.timeoutMs, 0);
  const bool pause = req.kind == WaitKind::Pause;  // the whole pause, whatever arrives
  for (;;) {
    const int64_t now = NowMs();
    int64_t wait = deadline - now;
    if (!queue_.empty() && !pause) wait = 0;
    if (decoder_.Holding()) wait = std::min(wait, lastByteMs_ + kEscDelayMs - now);
    pollfd fds[2] = {{inFd_, POLLIN, 0}, {pipe_[0], POLLIN, 0}};
    const int ready = poll(fds, 2, int(std::clamp<int64_t>(wait, 0, 60000)));
    if (ready > 0 && (fds[1].revents & POLLIN)) DrainPipe();
    if (gSignal.closeRequested || hungUp_) {
      InputEvent close;
      close.type = InputEvent::Type::Close;
      out.push_back(close);
      break;
    }
    if (gSignal.resized) HandleResize();
    if (ready > 0 && (fds[0].revents & POLLIN)) ReadInput();
    if (ready > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) &&
        !(fds[0].revents & POLLIN))
      hungUp_ = true;
    if (decoder_.Holding() && NowMs() - lastByteMs_ >= kEscDelayMs) {
      std::vector<InputEvent> fresh;
      decoder_.Feed({}, true, fresh);
      Decoded(fresh);
    }
    if (hungUp_) continue;  // reported at the top
    if (!queue_.empty() && !pause) {
      Deliver(out);
      break;
    }
    if (NowMs() >= deadline) {
      if (pause) Deliver(out);
      break;
    }
  }
  // Input left over keeps the runner's descriptor readable, so it comes back for it.
  if (!queue_.empty()) WakePipe('q');
  gSignal.deliverAsClose = commandRunning_ ? 1 : 0;
}

void TerminalDevice::CommandStarted() {
  // The runner sleeps on InputFd, which includes the signal pipe: a signal during a command
  // still reaches it as Close.
  commandRunning_ = true;
  gSignal.deliverAsClose = 1;
}

void TerminalDevice::CommandEnded() {
  commandRunning_ = false;
  gSignal.deliverAsClose = 0;
  // Commands run in a terminal of their own; should one have reached ours all the same, our
  // settings come back.
  termios now{};
  if (rawMode_ && tcgetattr(inFd_, &now) == 0 &&
      (now.c_iflag != raw_.c_iflag || now.c_oflag != raw_.c_oflag || now.c_lflag != raw_.c_lflag ||
       now.c_cflag != raw_.c_cflag))
    tcsetattr(inFd_, TCSADRAIN, &raw_);
}

}  // namespace

std::unique_ptr<Device> OpenTerminalDevice() { return std::make_unique<TerminalDevice>(); }

}  // namespace cd

#include <term.h>

namespace cd::tinfo {

Setup Load(int fd) {
  int err = 0;
  if (setupterm(nullptr, fd, &err) == 0) return Setup::Ok;  // OK lives in curses.h
  // 0 is an unknown type as well as a generic or hardcopy one; -1 a missing database.
  return err == -1 ? Setup::NoDatabase : Setup::Unusable;
}

void Free() { del_curterm(cur_term); }

const char* String(const char* name) {
  const char* s = tigetstr(name);
  return s == reinterpret_cast<const char*>(-1) ? nullptr : s;
}

int Number(const char* name) {
  const int n = tigetnum(name);
  return n < 0 ? -1 : n;
}

bool Flag(const char* name) { return tigetflag(name) > 0; }

}  // namespace cd::tinfo
