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
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "devices/clipboard.h"
#include "devices/open_device.h"
#include "devices/terminal_cells.h"
#include "devices/terminal_input.h"
#include "devices/terminfo.h"
#include "machine/device.h"
#include "machine/keyboard.h"
#include "machine/signals.h"

namespace cd {

namespace {

constexpr int kEscDelayMs = 25;    // a lone Esc is the Esc key after this long without more bytes
constexpr int kMouseQuietMs = 30;  // at the end, how long mouse reports may still be on their way

const char kMouseOn[] = "\x1b[?1000h\x1b[?1002h\x1b[?1006h";
const char kMouseOff[] = "\x1b[?1006l\x1b[?1003l\x1b[?1002l\x1b[?1000l";
// Every move reported, buttons held or not: only while a command asks for it.
const char kMovesOn[] = "\x1b[?1003h";
const char kMovesOff[] = "\x1b[?1003l";
const char kClear[] = "\x1b[H\x1b[2J";
// Bracketed paste: pasted text comes marked, so it is never taken for keys.
const char kPasteOn[] = "\x1b[?2004h";
const char kPasteOff[] = "\x1b[?2004l";

using tinfo::Cap;
using tinfo::Flag;
using tinfo::HasCap;
using tinfo::KeysFromTerminfo;

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Whether the locale says the terminal takes UTF-8. Only a locale that is set and names another
// character set says no: with none set the terminal is left as it was always used.
bool LocaleIsUtf8() {
  const char* value = nullptr;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"})
    if (const char* v = std::getenv(name); v && *v) {
      value = v;
      break;
    }
  if (!value) return true;
  std::string v(value);
  for (char& c : v) c = char(std::tolower((unsigned char)c));
  return v.find("utf-8") != std::string::npos || v.find("utf8") != std::string::npos;
}

// A cell for a terminal that takes only ASCII: a block character becomes a blank in the colour
// that covers most of it (half and half: the one that is not the screen's ground, so that a
// button's thin bands stay), any other character beyond ASCII a question mark.
term::TermCell PlainCell(term::TermCell c, uint32_t ground) {
  if (c.ch < 0x80) return c;
  for (int mask = 1; mask < 16; ++mask)
    if (term::QuadrantChar(mask) == c.ch) {
      const int quadrants = __builtin_popcount(unsigned(mask));
      const uint32_t colour = quadrants > 2 || (quadrants == 2 && c.bg == ground) ? c.fg : c.bg;
      return {U' ', colour, colour};
    }
  c.ch = U'?';
  return c;
}

class TerminalDevice : public Device {
 public:
  TerminalDevice();
  ~TerminalDevice() override;

  bool HasMouse() const override { return mouse_; }
  // The usual desktop setting; a terminal does not say what its user's is.
  int DoubleClickMs() const override { return 500; }
  void Present(const Frame& frame) override;
  void Take(std::vector<InputEvent>& out) override;
  int TimeoutMs() override;
  int InputFd() const override { return inFd_; }
  void Bell() override { WriteAll(bell_); }
  void WarpPointer(int, int) override;
  void Resized() override;
  void Suspend() override;
  void Resume() override;
  int CommandRows() const override { return rows_ >= kRows ? kRows : kTextAreaRows; }
  void CommandStarted() override { commandRunning_ = true; }
  void CommandEnded() override;
  void CommandMouse(int tracking) override;
  bool Copy(std::string_view text) override {
    WriteAll(Osc52(text));
    return true;
  }

 private:
  void OpenFds();
  void ReadCapabilities();
  // The terminal description TERM names, or DisplayError.
  void LoadDescription();
  term::ColourMode ChooseColourMode() const;
  // Whether the mouse is used, and the strings that start and end the display.
  void ReadControlStrings();
  void EnterRawMode();
  void ReadSize();
  void ReadInput();
  void Decoded(std::vector<InputEvent>& fresh);
  void Deliver(std::vector<InputEvent>& out);
  void WriteAll(const std::string& s);
  void ShowEnlargeRequest(std::string& out);
  void GiveBack();
  bool Foreground() const;
  void Cleanup();

  int inFd_ = -1, outFd_ = -1, ttyFd_ = -1;
  bool rawMode_ = false;
  termios saved_{}, raw_{};
  std::string restore_;  // mouse reporting off, colours reset, cursor shown, screen left

  std::string termName_;
  term::ColourMode colourMode_ = term::ColourMode::Xterm256;
  bool mouse_ = false;
  bool utf8_ = LocaleIsUtf8();
  bool mouseReporting_ = false;
  // Reporting on for a command that asked for the mouse while the menus did not use it, and
  // moves reported for one that asked for every move.
  bool commandReporting_ = false;
  bool movesReporting_ = false;
  bool altScreen_ = false;
  std::string enter_, civis_, cnorm_, sgr0_, bell_;

  int cols_ = kCols, rows_ = kRows;
  int shownRows_ = kRows;              // 24 on a terminal of 24 rows: row 25 is never used there
  int originRow_ = 0, originCol_ = 0;  // the picture centred on a larger terminal
  bool tooSmall_ = false;
  bool needClear_ = true;
  bool messageShown_ = false;
  bool cursorShown_ = true;  // until the start sequence hides it
  bool hungUp_ = false;
  bool commandRunning_ = false;  // keys are the command's, Ctrl+Z too

  term::Painter painter_;
  std::vector<term::TermCell> want_;
  term::CellCache cells_;                 // keeps pictures_ up to date cell by cell
  std::vector<term::TermCell> pictures_;  // the screen's cells as a UTF-8 terminal shows them
  uint64_t shownVersion_ = 0;
  Frame lastFrame_;
  bool haveFrame_ = false;

  term::InputDecoder decoder_;
  std::deque<InputEvent> queue_;
  int64_t lastByteMs_ = 0;
  int deliveredButtons_ = 0;
  int pointerX_ = 0, pointerY_ = 0;  // where the last mouse event delivered put the pointer
};

bool gOpen = false;  // one terminal device per process

TerminalDevice::TerminalDevice()
    : painter_(term::PaintCaps{}), want_(size_t(kCols) * kRows), pictures_(size_t(kCols) * kRows) {
  if (gOpen) throw DisplayError{"the terminal display is already open"};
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
  LoadDescription();
  struct FreeTerminfo {
    ~FreeTerminfo() { tinfo::Free(); }
  } freeLater;

  if (!HasCap("cup"))
    throw DisplayError{"terminal type '" + termName_ + "' cannot move its cursor (no cup)"};
  colourMode_ = ChooseColourMode();
  ReadControlStrings();
  term::PaintCaps caps;
  caps.mode = colourMode_;
  caps.eraseChars = HasCap("ech") && Flag("bce");
  caps.lastCellSafe = Flag("xenl");
  painter_ = term::Painter(caps);
  decoder_ = term::InputDecoder(KeysFromTerminfo());
}

void TerminalDevice::LoadDescription() {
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
}

term::ColourMode TerminalDevice::ChooseColourMode() const {
  const char* ct = std::getenv("COLORTERM");
  const bool direct =
      (ct && (std::strcmp(ct, "truecolor") == 0 || std::strcmp(ct, "24bit") == 0)) || Flag("RGB") ||
      Flag("Tc");
  const int colours = tinfo::Number("colors");
  if (direct) return term::ColourMode::Direct;
  if (colours >= 256) return term::ColourMode::Xterm256;
  if (colours >= 8) return term::ColourMode::Ansi16;
  throw DisplayError{"terminal type '" + termName_ +
                     "' shows no colours; set TERM to a colour terminal's type, such as "
                     "TERM=xterm-256color (or TERM=linux on the console)"};
}

void TerminalDevice::ReadControlStrings() {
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
  enter_ = smcup + civis_ + sgr0_ + kClear + kPasteOn;
  // Mouse reporting off, colours reset, cursor shown, alternate screen left; without an
  // alternate screen the screen is cleared instead.
  restore_ = (mouse_ ? kMouseOff : "") + std::string(kPasteOff) + sgr0_ +
             (altScreen_ ? "" : kClear) + cnorm_ + rmcup;
  if (restore_.size() > 511)
    throw DisplayError{"terminal type '" + termName_ + "' has overlong control strings"};
}

void TerminalDevice::ReadSize() {
  winsize ws{};
  if (ioctl(outFd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    cols_ = ws.ws_col;
    rows_ = ws.ws_row;
  }
  tooSmall_ = cols_ < kCols || rows_ < kTextAreaRows;
  shownRows_ = std::min(rows_, kRows);
  originRow_ = tooSmall_ ? 0 : (rows_ - shownRows_) / 2;
  originCol_ = tooSmall_ ? 0 : (cols_ - kCols) / 2;
  painter_.SetTerminalSize(cols_, rows_);
  painter_.SetOrigin(originRow_, originCol_);
  decoder_.SetOrigin(originRow_, originCol_);
}

void TerminalDevice::EnterRawMode() {
  if (tcgetattr(inFd_, &saved_) != 0)
    throw DisplayError{Errno("cannot read the terminal's settings")};
  raw_ = saved_;
  // Every key as it is typed, nothing echoed, no signals from keys (Ctrl+C and Ctrl+\ are
  // input), no flow control, no translation of carriage returns either way.
  raw_.c_iflag &=
      ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  raw_.c_oflag &= ~tcflag_t(OPOST);
  raw_.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw_.c_cflag &= ~tcflag_t(CSIZE | PARENB);
  raw_.c_cflag |= CS8;
  raw_.c_cc[VMIN] = 0;  // reads return at once; the machine's loop does the waiting
  raw_.c_cc[VTIME] = 0;

  gOpen = true;
  // Should the program crash, or a second end signal cut the orderly end short, the signal
  // handlers restore the terminal from this.
  SetTerminalRestore(inFd_, outFd_, restore_, saved_);
  if (tcsetattr(inFd_, TCSADRAIN, &raw_) != 0)
    throw DisplayError{Errno("cannot set up the terminal")};
  rawMode_ = true;
  WriteAll(enter_);
  cursorShown_ = false;
}

// The terminal as it was before the program, the same at the end and at a stop.
void TerminalDevice::GiveBack() {
  if (mouseReporting_ || commandReporting_) {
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
  WriteAll(restore_);
  tcsetattr(inFd_, mouseReporting_ || commandReporting_ ? TCSAFLUSH : TCSADRAIN, &saved_);
  rawMode_ = false;
}

// Whether the terminal is ours to use: a job the shell has put in the background must leave it
// alone. (A terminal that cannot say counts as ours; using it shows what has become of it.)
bool TerminalDevice::Foreground() const {
  const pid_t group = tcgetpgrp(inFd_);
  return group < 0 || group == getpgrp();
}

void TerminalDevice::Suspend() {
  if (rawMode_ && Foreground()) GiveBack();
}

void TerminalDevice::Resume() {
  // Going on in the background (continued by a signal while the shell kept the terminal): stop
  // again as a job in the background that wants its terminal does, until it is brought back;
  // unless it was continued to end (the shell's kill sends SIGTERM and SIGCONT), which the
  // loop does next, leaving the shell's terminal alone.
  while (!Foreground()) {
    if (PendingEndSignal()) return;
    StopProgram(SIGTTOU);
  }
  // Taken again as at the start; mouse reporting comes back if it was on. Resized, which
  // follows, reads the size and draws everything.
  if (tcsetattr(inFd_, TCSADRAIN, &raw_) == 0) rawMode_ = true;
  WriteAll(enter_);
  cursorShown_ = false;
  if (mouseReporting_ || commandReporting_) WriteAll(kMouseOn);
  if (movesReporting_) WriteAll(kMovesOn);
  // A button held at the stop was released unseen while reporting was off.
  if (deliveredButtons_ != 0) {
    InputEvent release;
    release.type = InputEvent::Type::Mouse;
    release.x = pointerX_;
    release.y = pointerY_;
    queue_.push_back(release);
  }
}

void TerminalDevice::Cleanup() {
  if (rawMode_) GiveBack();
  if (gOpen) ForgetTerminalRestore();
  gOpen = false;
  if (ttyFd_ >= 0) close(ttyFd_);
  ttyFd_ = -1;
}

TerminalDevice::~TerminalDevice() { Cleanup(); }

void TerminalDevice::WriteAll(const std::string& s) {
  size_t done = 0;
  while (done < s.size() && !hungUp_) {
    const ssize_t n = write(outFd_, s.data() + done, s.size() - done);
    if (n > 0) {
      done += size_t(n);
    } else if (n < 0 && errno == EINTR) {
      // A stop on its way (the terminal refusing a job in the background, say) comes first;
      // the picture is drawn in full once the program goes on.
      if (StopPending()) return;
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{outFd_, POLLOUT, 0};
      if (poll(&p, 1, 1000) <= 0) return;
    } else {
      hungUp_ = true;  // the terminal has gone; the next Wait says so
    }
  }
}

void TerminalDevice::Resized() {
  ReadSize();
  needClear_ = true;
  messageShown_ = false;
  painter_.Forget();
  if (haveFrame_) Present(lastFrame_);
}

void TerminalDevice::ShowEnlargeRequest(std::string& out) {
  const std::string text = "Please enlarge the terminal to at least " + std::to_string(kCols) +
                           " x " + std::to_string(kTextAreaRows) + " (now " +
                           std::to_string(cols_) + " x " + std::to_string(rows_) + ")";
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
    cells_.Update(s, shownRows_, colourMode_, pictures_);
    if (!utf8_) {
      // A terminal without UTF-8 shows no block or other non-ASCII characters: stand-ins.
      const uint32_t ground = term::ColourCode(s.AttributeRgb(0), colourMode_);
      for (size_t i = 0; i < size_t(kCols) * shownRows_; ++i)
        want_[i] = PlainCell(pictures_[i], ground);
    }
    painter_.Paint(utf8_ ? pictures_ : want_, out);
    shownVersion_ = s.Version();
  }
  if (frame.cursorMark) {
    painter_.MoveTo(std::clamp(frame.markRow, 1, shownRows_), std::clamp(frame.markCol, 1, kCols),
                    out);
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

void TerminalDevice::Decoded(std::vector<InputEvent>& fresh) {
  for (InputEvent& e : fresh) {
    // Ctrl+Z suspends the menus and forms, as the terminal's own key does for other programs;
    // raw mode has turned that off so that the keys reach a command, which gets it instead.
    if (!commandRunning_ && e.type == InputEvent::Type::Key && e.key == "\x1a" && SuspendByKey())
      continue;
    // While the screen cannot be seen, a key or a click could only hit something by chance:
    // neither is acted on nor kept. (A release still goes through, so no button stays down.)
    if (tooSmall_ && (e.type == InputEvent::Type::Key || e.type == InputEvent::Type::Break ||
                      (e.type == InputEvent::Type::Mouse && (e.buttons != 0 || e.wheel != 0))))
      continue;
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
      pollfd more{inFd_, POLLIN, 0};
      if (size_t(n) < sizeof buf || poll(&more, 1, 0) <= 0) return;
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
    if (e.type == InputEvent::Type::Mouse) {
      deliveredButtons_ = e.buttons;
      pointerX_ = e.x;
      pointerY_ = e.y;
    }
    out.push_back(std::move(e));
    if (change) break;
  }
}

int TerminalDevice::TimeoutMs() {
  if (!queue_.empty() || hungUp_) return 0;
  if (decoder_.Holding()) return int(std::max<int64_t>(lastByteMs_ + kEscDelayMs - NowMs(), 0));
  return -1;
}

void TerminalDevice::Take(std::vector<InputEvent>& out) {
  // Reads return at once in raw mode, with 0 both for "nothing" and for a terminal that has
  // gone: only poll tells them apart.
  pollfd p{inFd_, POLLIN, 0};
  if (!hungUp_ && poll(&p, 1, 0) > 0) {
    if (p.revents & POLLIN)
      ReadInput();
    else if (p.revents & (POLLHUP | POLLERR | POLLNVAL))
      hungUp_ = true;
  }
  if (decoder_.Holding() && NowMs() - lastByteMs_ >= kEscDelayMs) {
    std::vector<InputEvent> fresh;
    decoder_.Feed({}, true, fresh);
    Decoded(fresh);
  }
  if (hungUp_) {
    InputEvent close;
    close.type = InputEvent::Type::Close;
    out.push_back(close);
    return;
  }
  Deliver(out);
}

void TerminalDevice::CommandMouse(int tracking) {
  // As tmux does for a pane: the terminal reports the mouse while the command wants it, even in
  // keyboard operation, and goes back to what the menus use when it stops wanting it.
  // While the program is stopped only the wish is noted: Resume writes it.
  if (!mouse_) return;
  if (tracking > 0 && !mouseReporting_ && !commandReporting_) {
    if (rawMode_) WriteAll(kMouseOn);
    commandReporting_ = true;
  }
  if ((tracking == 3) != movesReporting_) {
    if (rawMode_) WriteAll(tracking == 3 ? kMovesOn : kMovesOff);
    movesReporting_ = tracking == 3;
  }
  if (tracking == 0 && commandReporting_) {
    if (rawMode_) WriteAll(kMouseOff);
    commandReporting_ = false;
  }
}

void TerminalDevice::CommandEnded() {
  commandRunning_ = false;
  CommandMouse(0);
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
