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

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The edits of the keys without a character, by scan code; the Ctrl keys are every line
// editor's (ControlEdit).
struct KeyEdit {
  int scan;
  Edit edit;
};
constexpr KeyEdit kKeyEdits[] = {
    {keys::kLeft, Edit::Left},         {keys::kRight, Edit::Right},
    {keys::kHome, Edit::Home},         {keys::kEnd, Edit::End},
    {keys::kDel, Edit::Delete},        {keys::kIns, Edit::ToggleOverwrite},
    {keys::kCtrlLeft, Edit::WordLeft}, {keys::kCtrlRight, Edit::WordRight},
    {keys::kUp, Edit::Earlier},        {keys::kDown, Edit::Later},
};

// Makes the edit that key `k` stands for; false when it stands for none (or Up and Down have
// nothing more to show).
bool EditKey(LineEditor& ed, Recall& recall, const std::string& k) {
  if (k.size() == 2 && k[0] == '\0') {
    for (const KeyEdit& e : kKeyEdits)
      if (e.scan == (unsigned char)k[1]) return Apply(ed, recall, e.edit);
    return false;
  }
  const std::optional<Edit> e = k.size() == 1 ? ControlEdit((unsigned char)k[0]) : std::nullopt;
  return e && Apply(ed, recall, *e);
}

// The character key `k` types into an answer: one character, not a control (Tab is typed).
std::optional<char32_t> TypedCharacter(const std::string& k) {
  std::u32string ch = DecodeUtf8(k);
  if (ch.size() != 1 || k[0] == '\0' || (ch[0] < 32 && ch[0] != '\t')) return std::nullopt;
  return ch[0];
}

}  // namespace

int HitCell(int pixel) {
  const double v = pixel / 8.0 + 1.0;
  const double f = std::floor(v);
  const double frac = v - f;
  if (frac > 0.5) return int(f) + 1;
  if (frac < 0.5) return int(f);
  return (int(f) % 2 == 0) ? int(f) : int(f) + 1;
}

ParsedAnswer ParseAnswer(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && IsBlank(line[i])) ++i;
  if (i < line.size() && line[i] == '"') {
    size_t close = line.find('"', i + 1);
    if (close == std::string_view::npos) return {true, std::string(line.substr(i + 1))};
    for (size_t k = close + 1; k < line.size(); ++k)
      if (!IsBlank(line[k])) return {false, {}};
    return {true, std::string(line.substr(i + 1, close - i - 1))};
  }
  size_t comma = line.find(',', i);
  if (comma != std::string_view::npos) return {false, {}};
  std::string_view a = line.substr(i);
  while (!a.empty() && (a.back() == ' ' || a.back() == '\t')) a.remove_suffix(1);
  return {true, std::string(a)};
}

Machine::Machine(std::unique_ptr<Device> device, std::vector<std::string> args)
    : device_(std::move(device)),
      scripted_(dynamic_cast<ScriptedDevice*>(device_.get())),
      args_(std::move(args)),
      mouse_(device_->HasMouse(), device_->DoubleClickMs()),
      poll_([](pollfd* fds, nfds_t n, int timeout) { return ::poll(fds, n, timeout); }) {}

Machine::~Machine() = default;

Frame Machine::CurrentFrame() const {
  Frame f;
  f.screen = &screen_;
  f.pointerVisible = mouse_.Visible();
  f.pointerX = mouse_.X();
  f.pointerY = mouse_.Y();
  f.cursorMark = answering_;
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
      if (answering_ && ev.key == "\x03") Stop("*Break*");
      keyboard_.push_back(ev.key);
      ++keysArrived_;
      break;
    case InputEvent::Type::Mouse:
      // The wheel is the command's alone: the mouse driver has none.
      if (command_)
        command_->Mouse(ev.y / kCellH + 1, ev.x / kCellW + 1, ev.buttons, ev.wheel, ev.mods);
      if (ev.wheel == 0) mouse_.Moved(ev.x, ev.y, ev.buttons, device_->NowMs());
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
  if (!answering_) return;
  if (ev.file && answerKind_ != AnswerKind::FileName && answerKind_ != AnswerKind::Keyring) return;
  // Only what the answer can still hold is taken: each key waiting types one character at most.
  // The rest of a long paste is dropped here at once, with one bell, never queued as keys that
  // each ring it.
  const size_t used = answerShown_ + keyboard_.size();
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
  while (keyboard_.empty()) Pump({kind, -1, 0});
  std::string k = std::move(keyboard_.front());
  keyboard_.pop_front();
  return k;
}

std::string Machine::ReadAnswer(std::string_view prompt, bool questionMark) {
  return *ReadLine(prompt, questionMark, false, {});
}

std::optional<std::string> Machine::ReadAnswerOrLeave(std::string_view prompt, bool questionMark,
                                                      const AnswerHelp& help) {
  return ReadLine(prompt, questionMark, true, help);
}

std::pair<int, int> Machine::AnswerCell(size_t i) const {
  // The cursor before the first character may stand in column 81: the character then goes to
  // the start of the next row, as PrintText puts it.
  const int at = (answerRow_ - 1) * kCols + (answerCol_ - 1) + int(i);
  return {at / kCols + 1, at % kCols + 1};
}

void Machine::ShowAnswer(const LineEditor& ed, bool markAtEnd) {
  const std::u32string& line = ed.Line();
  screen_.SetCursor(answerRow_, answerCol_);
  for (char32_t ch : line) {
    // A wrap from row 24 scrolls the text area, and the answer's start with it.
    if (screen_.Col() > kCols && screen_.Row() >= kTextAreaRows) --answerRow_;
    screen_.PutChar(ch);
  }
  for (size_t i = line.size(); i < answerShown_; ++i) {
    auto [row, col] = AnswerCell(i);
    if (row >= 1 && row <= kTextAreaRows) screen_.ClearCell(row, col, 0);
  }
  answerShown_ = line.size();
  const size_t mark = markAtEnd ? line.size() : ed.Mark();
  if (mark < line.size()) {
    auto [row, col] = AnswerCell(mark);
    screen_.SetCursor(row, col);
  }  // else the cursor stands where the last character left it
}

std::optional<std::string> Machine::ReadLine(std::string_view prompt, bool questionMark,
                                             bool escLeaves, const AnswerHelp& help) {
  std::vector<std::u32string>& history = history_[size_t(help.kind)];
  answerKind_ = help.kind;
  for (;;) {
    PrintText(prompt, false);
    if (questionMark) PrintText("? ", false);
    LineEditor ed(kMaxAnswer);
    if (!TypeAnswer(ed, history, escLeaves, help)) {
      answering_ = false;
      screen_.LineEnd();
      return std::nullopt;
    }
    ShowAnswer(ed, true);
    answering_ = false;
    screen_.LineEnd();
    Remember(history, ed.Line());
    ParsedAnswer parsed = ParseAnswer(EncodeUtf8(ed.Line()));
    if (parsed.ok) return parsed.answer;
    screen_.LineEnd();
    PrintText("Redo from start", true);
  }
}

bool Machine::TypeAnswer(LineEditor& ed, const std::vector<std::u32string>& history, bool escLeaves,
                         const AnswerHelp& help) {
  answerRow_ = screen_.Row();
  answerCol_ = screen_.Col();
  answerShown_ = 0;
  Recall recall(history);
  bool lastWasTab = false;
  answering_ = true;
  for (;;) {
    std::string k = WaitKey(WaitKind::Answer);
    HideCandidates();
    const bool tab = k == "\t" && help.complete;
    const bool again = lastWasTab;
    lastWasTab = tab;
    if (k == "\r" || k == "\n") return true;
    if (k == "\x03") {
      answering_ = false;
      Stop("*Break*");
    }
    if (k == "\x1b") {  // Esc drops the whole line typed so far
      if (ed.Line().empty() && escLeaves) return false;
      ed.SetLine({});
    } else if (tab) {
      Complete(ed, help, again);
    } else if (!EditKey(ed, recall, k)) {
      const std::optional<char32_t> ch = TypedCharacter(k);
      if (!ch) continue;
      if (!ed.Type(*ch)) {
        device_->Bell();
        continue;
      }
    }
    ShowAnswer(ed);
  }
}

void Machine::Complete(LineEditor& ed, const AnswerHelp& help, bool again) {
  const std::u32string& line = ed.Line();
  size_t from = 0;
  while (from < ed.Mark() && (line[from] == U' ' || line[from] == U'\t')) ++from;
  const bool quoted = from < ed.Mark() && line[from] == U'"';
  if (quoted) ++from;
  const std::u32string typed = line.substr(from, ed.Mark() - from);
  const Completion c = help.complete(EncodeUtf8(typed));
  if (c.candidates.empty()) {
    device_->Bell();
    return;
  }
  const std::u32string common = CommonStart(c.candidates, c.ignoreCase);
  // One candidate replaces what was typed even when it does not start with it (another case,
  // or a key's ID in place of its user id).
  if (common.size() > typed.size() || (c.candidates.size() == 1 && common != typed)) {
    // A comma, or a blank at either end, is read as typed only after a double quotation mark:
    // without one the answer would be refused or trimmed and name something else.
    std::u32string text = common;
    if (!quoted && (text.find(U',') != std::u32string::npos || text.front() == U' ' ||
                    text.front() == U'\t' || text.back() == U' ' || text.back() == U'\t'))
      text.insert(text.begin(), U'"');
    if (!ed.ReplaceBeforeMark(from, text)) device_->Bell();
    return;
  }
  if (c.candidates.size() == 1) return;  // already complete
  if (again)
    ShowCandidates(c);
  else
    device_->Bell();
}

void Machine::ShowCandidates(const Completion& c) {
  // A raised panel over the rows below the answer, or above it when there is no room, holding
  // the candidates in columns; the screen under it comes back with the next key.
  std::vector<std::u32string> shown;
  size_t widest = 1;
  for (size_t i = 0; i < c.candidates.size(); ++i) {
    const std::string_view cand = i < c.shown.size() ? c.shown[i] : c.candidates[i];
    shown.push_back(DecodeUtf8(cand.substr(std::min(c.shownFrom, cand.size()))));
    widest = std::max(widest, shown.back().size());
  }
  constexpr int kFirstCol = 3, kLastCol = 78;  // inside the panel's 3-D edges
  const int width = kLastCol - kFirstCol + 1;
  const int colWidth = int(std::min<size_t>(widest + 2, size_t(width)));
  const int perRow = std::max(1, (width + 2) / colWidth);
  const int lastAnswerRow = AnswerCell(answerShown_ ? answerShown_ - 1 : 0).first;
  const int firstAnswerRow = std::max(1, AnswerCell(0).first);
  const int below = kTextAreaRows - lastAnswerRow, above = firstAnswerRow - 1;
  const int room = std::max(below, above) - 2;  // a row of edge above and below the names
  if (room < 1) {
    device_->Bell();
    return;
  }
  const int needed = int((shown.size() + size_t(perRow) - 1) / size_t(perRow));
  const int rows = std::min(needed, room);
  const size_t fits = size_t(rows) * size_t(perRow);
  const bool cut = fits < shown.size();
  const int top = below >= above ? lastAnswerRow + 1 : firstAnswerRow - rows - 2;

  underList_ = screen_;
  // Raised as the buttons are: highlight, shadow, face and the two 45-degree joins.
  const int x1 = 4, x2 = kWidth - 5, y1 = (top - 1) * kCellH + 7,
            y2 = (top + rows + 1) * kCellH - 8;
  screen_.FillBox(x1, y1, x2, y2, 15);
  screen_.FillBox(x1 + 5, y1 + 5, x2, y2, 8);
  screen_.FillBox(x1 + 5, y1 + 5, x2 - 5, y2 - 5, 7);
  for (int k = 0; k <= 5; ++k) {
    screen_.Line(x1 + k, y2, x1 + 5, y2 - 5 + k, 8);
    screen_.Line(x2 - 5 + k, y1 + 5, x2, y1 + k, 8);
  }
  for (size_t i = 0; i < shown.size() && i < fits; ++i) {
    std::u32string name = shown[i];
    if (cut && i + 1 == fits)
      name = DecodeUtf8("... " + std::to_string(shown.size() - fits + 1) + " more");
    if (int(name.size()) > colWidth - 1) name.resize(size_t(colWidth - 1));
    const int row = top + 1 + int(i) / perRow, col = kFirstCol + int(i) % perRow * colWidth;
    for (size_t k = 0; k < name.size() && col + int(k) <= kLastCol; ++k)
      screen_.DrawCell(row, col + int(k), name[k], screen_.Foreground(), 0);
  }
  screen_.SetCursor(underList_->Row(), underList_->Col());
}

void Machine::HideCandidates() {
  if (!underList_) return;
  screen_.Restore(*underList_);
  underList_.reset();
}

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
  // Keys the command did not read go with it: its output stays until a fresh key.
  keyboard_.clear();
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
  answering_ = false;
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
