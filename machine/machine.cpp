#include "machine/machine.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

#include "machine/keyboard.h"
#include "machine/signals.h"

namespace cd {
namespace {

constexpr int kStopPauseMs = 700;  // the short pause before a stop empties the keyboard

}  // namespace

int HitCell(int pixel) {
  const double v = pixel / 8.0 + 1.0;
  const double f = std::floor(v);
  const double frac = v - f;
  if (frac > 0.5) return int(f) + 1;
  if (frac < 0.5) return int(f);
  return (int(f) % 2 == 0) ? int(f) : int(f) + 1;
}

Machine::Machine(std::unique_ptr<Device> device, std::vector<std::string> args)
    : device_(std::move(device)),
      scripted_(dynamic_cast<ScriptedDevice*>(device_.get())),
      args_(std::move(args)),
      mouse_(device_->HasMouse(), device_->DoubleClickMs()),
      answer_(screen_, *this),
      poll_([](pollfd* fds, nfds_t n, int timeout) { return ::poll(fds, n, timeout); }) {}

Machine::~Machine() = default;

Frame Machine::CurrentFrame() const {
  Frame f;
  f.screen = &screen_;
  f.pointerVisible = mouse_.Visible();
  f.pointerX = mouse_.X();
  f.pointerY = mouse_.Y();
  f.cursorMark = answer_.Answering();
  f.markRow = screen_.Row();
  f.markCol = screen_.Col() > kCols ? kCols : screen_.Col();
  // While a command runs, the mark shows its cursor, where and when the command has it.
  if (command_) f.cursorMark = command_->Cursor(f.markRow, f.markCol);
  f.blinkHidden = Blinking() && device_->NowMs() / kBlinkHalfMs % 2 == 1;
  return f;
}

void Machine::Pump(WaitRequest req) {
  if (mouse_.TakeWarp()) device_->WarpPointer(mouse_.X(), mouse_.Y());
  device_->Present(CurrentFrame());
  const int64_t deadline = req.timeoutMs < 0 ? -1 : device_->NowMs() + req.timeoutMs;
  const bool pause = req.kind == WaitKind::Pause;  // lasts its time, whatever arrives
  std::vector<InputEvent> events;
  std::vector<pollfd> fds;
  for (;;) {
    if (command_) {
      command_->Service();
      req.quietMs = command_->QuietMs();
      device_->Present(CurrentFrame());  // the command's output, as it is drawn
    }
    bool answered = false;
    if (scripted_)
      answered = scripted_->TakeFor(req, events);
    else
      device_->Take(events);
    EndIfSignalled();
    bool closing = false;
    for (const InputEvent& e : events) closing |= e.type == InputEvent::Type::Close;
    if (closing || answered || (!events.empty() && !pause)) break;
    if (command_ && command_->Done()) break;
    const int64_t now = device_->NowMs();
    if (deadline >= 0 && now >= deadline) break;

    SleepUntilReady(req, deadline < 0 ? -1 : deadline - now, fds);
    HandleSignals();
    if (Blinking()) device_->Present(CurrentFrame());  // the next half of the blink
  }
  for (const InputEvent& ev : events) Dispatch(ev);
}

void Machine::SleepUntilReady(const WaitRequest& req, int64_t timeout, std::vector<pollfd>& fds) {
  // Until a source is ready or the nearest deadline of any of them.
  auto within = [&timeout](int64_t ms) {
    if (ms >= 0) timeout = timeout < 0 ? ms : std::min(timeout, ms);
  };
  within(scripted_ ? scripted_->TimeoutFor(req) : device_->TimeoutMs());
  if (command_) within(command_->TimeoutMs());
  // Blinking wakes the loop for each half, and only while a blinking cell is shown.
  if (Blinking()) within(kBlinkHalfMs - device_->NowMs() % kBlinkHalfMs);
  fds.clear();
  if (device_->InputFd() >= 0) fds.push_back({device_->InputFd(), POLLIN, 0});
  if (SignalFd() >= 0) fds.push_back({SignalFd(), POLLIN, 0});
  if (command_) command_->AddFds(fds);
  poll_(fds.data(), nfds_t(fds.size()), int(std::min<int64_t>(timeout, INT32_MAX)));
}

void Machine::HandleSignals() {
  DrainSignals();
  bool resized = TakeResize();
  if (const int sig = TakeStopSignal()) {
    // Stopped from outside (job control): the display goes back as at the end, and comes
    // again, drawn in full, when the program goes on.
    device_->Suspend();
    StopProgram(sig);
    TakeContinued();
    device_->Resume();
    resized = true;  // the size may have changed meanwhile
  } else if (TakeContinued()) {
    // Going on after a stop that could not be seen (SIGSTOP): the display may have been
    // changed meanwhile.
    device_->Resume();
    resized = true;
  }
  if (resized) {
    device_->Resized();
    device_->Present(CurrentFrame());
    if (command_) command_->Resize(device_->CommandRows());
  }
}

Machine::Seen Machine::Looked() const {
  return {screen_.Version(), keysArrived_,     mouse_.X(),
          mouse_.Y(),        mouse_.Buttons(), mouse_.Level()};
}

void Machine::PollWait(WaitKind kind) {
  // The first poll after a change returns at once; a second one that would see the same
  // sleeps until something arrives.
  const uint64_t before = keysArrived_;
  const Seen seen = Looked();
  const bool idle = lastPollEmpty_ && seen == lastPoll_;
  const int buttons = mouse_.Buttons(), x = mouse_.X(), y = mouse_.Y();
  Pump({kind, idle ? -1 : 0, 0});
  lastPollEmpty_ =
      keysArrived_ == before && mouse_.Buttons() == buttons && mouse_.X() == x && mouse_.Y() == y;
  lastPoll_ = Looked();
}

void Machine::EndIfSignalled() {
  if (const int sig = PendingEndSignal()) throw ProgramEnd{128 + sig, {}};
}

void Machine::EndForClose(int signal) {
  // Closing the display is the same as choosing Exit.
  SetColours(7, 0);
  ClearScreen();
  if (signal) throw ProgramEnd{128 + signal, {}};
  EndProgram();
}

void Machine::Dispatch(const InputEvent& ev) {
  switch (ev.type) {
    case InputEvent::Type::Key:
      mouse_.KeyTyped();
      if (command_) {
        command_->Key(ev.key);
        break;
      }
      // Ctrl+Space and Ctrl+\ (in the window) mean something only to a command.
      if (ev.key == std::string_view("\0", 1) || ev.key == "\x1c") break;
      if (answer_.Answering() && ev.key == "\x03") Stop("*Break*");
      keyboard_.push_back(ev.key);
      ++keysArrived_;
      break;
    case InputEvent::Type::Mouse:
      // The wheel is the command's alone: the mouse driver has none.
      if (command_)
        command_->Mouse(ev.y / kCellH + 1, ev.x / kCellW + 1, ev.buttons, ev.wheel, ev.mods);
      if (ev.wheel == 0) mouse_.Moved(ev.x, ev.y, ev.buttons, device_->NowMs());
      if (!command_)
        answer_.Pointer(ev.y / kCellH + 1, ev.x / kCellW + 1, ev.buttons, ev.wheel,
                        device_->NowMs());
      break;
    case InputEvent::Type::Paste:
      Paste(ev);
      break;
    case InputEvent::Type::Break:
      if (command_) {
        // What the terminal sent for it (Ctrl+\), or else the terminal's interrupt character.
        command_->Key(ev.key.empty() ? std::string_view("\x03") : std::string_view(ev.key));
        break;
      }
      Stop("*Break*");
    case InputEvent::Type::Close:
      EndForClose(ev.signal);
  }
}

void Machine::Paste(const InputEvent& ev) {
  if (command_) {
    command_->Paste(ev.key);
    return;
  }
  // Text goes only into an answer, a dropped file only into a file name; line ends and other
  // control characters are dropped, so a paste never ends an answer or stops the program.
  if (!answer_.Answering() || PasteMessage(ev)) return;
  const AnswerKind kind = answer_.Kind();
  if (ev.file && kind != AnswerKind::FileName && kind != AnswerKind::Keyring) return;
  // Only what the answer can still hold is taken: each key waiting types one character at most.
  // The rest of a long paste is dropped here at once, with one bell, never queued as keys that
  // each ring it.
  const size_t used = answer_.Shown() + keyboard_.size();
  size_t room = used < kMaxAnswer ? kMaxAnswer - used : 0;
  std::string_view text = ev.key;
  while (!text.empty()) {
    const Utf8Char ch = FirstUtf8(text);
    text.remove_prefix(ch.size);
    if (IsControl(ch.cp)) continue;
    if (room == 0) {
      device_->Bell();
      break;
    }
    std::string k;
    AppendUtf8(k, ch.cp);
    keyboard_.push_back(std::move(k));
    ++keysArrived_;
    --room;
  }
}

// ---------------------------------------------------------------- screen and text

void Machine::OpenScreen() { screen_.Reset(); }

void Machine::SetColours(int foreground, int background) {
  if (foreground < 0 || foreground > 15 || background < 0 || background > 63)
    Stop("Illegal function call in SetColours");
  screen_.SetForeground(foreground);
  screen_.SetPaletteEntry(0, background);
}

void Machine::ClearScreen() { screen_.Clear(); }

void Machine::Locate(int row, int col) {
  if (row < 1 || row > kRows || col < 1 || col > kCols) Stop("Illegal function call in Locate");
  screen_.SetCursor(row, col);
}

void Machine::Locate(int row, int col, int /*cursor*/) {
  // No cursor mark is shown outside ReadAnswer, so switching it off changes nothing visible.
  Locate(row, col);
}

void Machine::PrintText(std::string_view text, bool lineEnd) { screen_.PrintUtf8(text, lineEnd); }

void Machine::DrawLine(int x1, int y1, int x2, int y2, int colour, Shape shape) {
  switch (shape) {
    case Shape::Line:
      screen_.Line(x1, y1, x2, y2, colour);
      break;
    case Shape::Box:
      screen_.Line(x1, y1, x2, y1, colour);
      screen_.Line(x2, y1, x2, y2, colour);
      screen_.Line(x2, y2, x1, y2, colour);
      screen_.Line(x1, y2, x1, y1, colour);
      break;
    case Shape::FilledBox:
      screen_.FillBox(x1, y1, x2, y2, colour);
      break;
  }
}

// ---------------------------------------------------------------- keyboard and time

std::string Machine::PollKey() {
  if (keyboard_.empty())
    PollWait(WaitKind::Poll);
  else
    Pump({WaitKind::Poll, 0, 0, true});
  if (keyboard_.empty()) return {};
  std::string k = std::move(keyboard_.front());
  keyboard_.pop_front();
  return k;
}

std::string Machine::UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

void Machine::Sleep(int seconds) {
  const int64_t deadline = device_->NowMs() + int64_t(seconds) * 1000;
  const uint64_t before = keysArrived_;
  for (;;) {
    const int64_t remaining = deadline - device_->NowMs();
    if (remaining <= 0) return;
    Pump({WaitKind::Sleep, int(remaining), 0});
    if (keysArrived_ != before) return;  // a key pressed during the pause ends it
  }
}

std::string Machine::WaitKey(WaitKind kind) {
  // An answer's chooser also hears the pointer: it gives an empty key for that.
  const auto pointer = [&] { return kind == WaitKind::Answer && answer_.PointerWaiting(); };
  while (keyboard_.empty() && !pointer()) Pump({kind, -1, 0});
  if (keyboard_.empty()) return {};
  std::string k = std::move(keyboard_.front());
  keyboard_.pop_front();
  return k;
}

std::string Machine::ReadAnswer(std::string_view prompt, bool questionMark) {
  return *answer_.Read(prompt, questionMark, false, {});
}

std::optional<std::string> Machine::ReadAnswerOrLeave(std::string_view prompt, bool questionMark,
                                                      const AnswerHelp& help) {
  return answer_.Read(prompt, questionMark, true, help);
}

std::string Machine::AnswerKey() { return WaitKey(WaitKind::Answer); }

int Machine::DoubleClickMs() { return device_->DoubleClickMs(); }

void Machine::Bell() { device_->Bell(); }

void Machine::Break() { Stop("*Break*"); }

// ---------------------------------------------------------------- program

void Machine::Converse(CommandSession& command) {
  // Keys typed before the command started were not typed to it: a stray key must never answer
  // one of its questions (an overwrite, a removal).
  keyboard_.clear();
  {
    // The device hears that the command ended, and the loop forgets it, however it is left.
    struct Running {
      Machine& m;
      Running(Machine& machine, CommandSession& c) : m(machine) {
        m.device_->CommandStarted();
        m.command_ = &c;
      }
      ~Running() {
        m.command_ = nullptr;
        try {
          m.device_->CommandEnded();
        } catch (...) {
        }
      }
    } running(*this, command);
    while (!command.Done()) Pump({WaitKind::Command, -1, 0});
  }
  ForgetPastes();
  // Keys the command did not read go with it: its output stays until a fresh key.
  keyboard_.clear();
}

void Machine::ForgetPastes() {
  answer_.ForgetUnder(pastes_.folder());
  pastes_.Clear();
}

std::string Machine::CommandTail() const {
  std::string tail;
  for (size_t i = 0; i < args_.size(); ++i) {
    if (i) tail += ' ';
    tail += args_[i];
  }
  size_t start = tail.find_first_not_of(' ');
  return UpperCase(start == std::string::npos ? std::string() : tail.substr(start));
}

void Machine::EndProgram() { throw ProgramEnd{0, {}}; }

void Machine::Stop(std::string_view message) {
  if (stopping_) throw ProgramEnd{1, {}};
  stopping_ = true;
  answer_.Abandon();
  if (message != "*Break*" && screen_.Col() != 1) screen_.LineEnd();
  PrintText(message, true);
  PrintText("Hit any key to return to system", false);
  Pump({WaitKind::Pause, kStopPauseMs, 0});
  keyboard_.clear();
  WaitKey(WaitKind::Poll);
  // A stop is a failure: say so to whoever started the program.
  throw ProgramEnd{1, std::string(message)};
}

// ---------------------------------------------------------------- mouse

void Machine::MouseDriver(int16_t& m0, int16_t& m1, int16_t& m2, int16_t& m3) {
  if (m0 == 3) PollWait(WaitKind::Mouse);
  mouseRegs.ax = m0;
  mouseRegs.bx = m1;
  mouseRegs.cx = m2;
  mouseRegs.dx = m3;
  mouse_.Call(mouseRegs);
  m0 = mouseRegs.ax;
  m1 = mouseRegs.bx;
  m2 = mouseRegs.cx;
  m3 = mouseRegs.dx;
}

int16_t Machine::DetectMouse() {
  PrintText(" Searching for rodent...", true);
  Sleep(1);
  ClearScreen();
  // The register record is still all zero: this first call is the driver's reset.
  mouse_.Call(mouseRegs);
  return mouseRegs.ax;
}

}  // namespace cd
