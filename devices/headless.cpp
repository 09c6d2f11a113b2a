/*
 * Plays a text script as the user of the program and writes out what the screen and clipboard
 * hold. FromEnvironment reads the script and has ParseScript turn it all into events before the
 * device exists, so a bad line stops the run before any event is played. From then on next_ marks
 * the event to play: TimeoutFor works out how long a wait may last, TakeFor decides whether that
 * event is due, and Apply turns it into input or a file. Bad scripts, failed files and waits the
 * script cannot answer end the program by throwing ProgramEnd.
 */
#include "devices/headless.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "machine/device.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/render.h"

namespace cd {
namespace {

// TakeFor's message spells this limit out as 30 s and ParseScript derives the largest toolwait
// from it, so a change here has to reach that text too.
constexpr int64_t kStuckCommandMs = 30000;

// Takes plain digits only, so "-1" and "+5" are refused while "007" gives 7. `out` is already
// overwritten when the range check fails; use it only after true.
bool ParseInt(const std::string& s, int lo, int hi, int& out) {
  // Six digits at most keep atoi far from overflow: the largest value it sees is 999999.
  if (s.empty() || s.size() > 6) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  out = std::atoi(s.c_str());
  return out >= lo && out <= hi;
}

// Runs of blanks count as one separator and blanks at the ends vanish, so " 10  20 1 " gives three
// words.
std::vector<std::string> Words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> w;
  std::string x;
  while (in >> x) w.push_back(x);
  return w;
}

InputEvent KeyEvent(std::string text) {
  InputEvent e;
  e.type = InputEvent::Type::Key;
  e.key = std::move(text);
  return e;
}

// One named key as an input event, or false when the name is no key.
bool NamedKey(const std::string& name, InputEvent& out) {
  if (keys::IsBreakName(name) || name == "Ctrl+\\") {
    out = InputEvent{};
    out.type = InputEvent::Type::Break;
    // Ctrl+\ as a terminal sends it: Break in the menus, the byte itself to a command.
    if (name != "Ctrl+Break") out.key.push_back(0x1c);
    return true;
  }
  auto k = keys::FromName(name);
  if (!k) return false;
  out = KeyEvent(*k);
  return true;
}

void TypeText(const std::string& text, std::vector<InputEvent>& out) {
  // One event per character, not per byte: "aé" becomes two key events, the second holding the two
  // UTF-8 bytes of é.
  for (char32_t ch : DecodeUtf8(text)) {
    std::string s;
    AppendUtf8(s, ch);
    out.push_back(KeyEvent(s));
  }
}

// TEXT of a paste with its escapes: \n, \r, \t, \e (Esc) and \\. False on any other.
bool Unescape(const std::string& text, std::string& out) {
  // Appends to `out` as it goes, so after false it holds the part before the bad escape.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // Steps onto the escaped character, which is thereby never read as the start of another
    // escape: two backslashes and an n give one backslash and an n. A lone backslash at the end
    // has nothing to escape and is refused.
    if (++i == text.size()) return false;
    switch (text[i]) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'e':
        out += '\x1b';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

std::vector<ScriptEvent> ParseScript(const std::string& text, const std::string& name) {
  std::vector<ScriptEvent> events;
  std::istringstream in(text);
  std::string raw;
  int lineNo = 0;
  int toolButtons = 0;  // the buttons the last toolmouse left held, which the wheel keeps
  while (std::getline(in, raw)) {
    ++lineNo;
    // getline leaves the CR of a CR LF file on the line, where it would become part of a key name
    // or of typed text.
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    // Indentation is dropped but trailing blanks stay, since they may belong to the text of a type
    // or paste line.
    size_t first = raw.find_first_not_of(" \t");
    if (first == std::string::npos || raw[first] == '#') continue;
    std::string line = raw.substr(first);
    // Exactly one space ends the word and the rest is kept as it is: "type" followed by two spaces
    // and x types a space and x. A tab does not separate.
    size_t sp = line.find(' ');
    std::string word = line.substr(0, sp);
    std::string rest = sp == std::string::npos ? std::string() : line.substr(sp + 1);
    // Throws and so never returns, which is why the code after each check can use the parsed
    // values without an else.
    auto bad = [&](const std::string& why) {
      throw ProgramEnd{kExitBadScript, name + ":" + std::to_string(lineNo) + ": " + why};
    };
    ScriptEvent ev;
    ev.line = lineNo;
    if (word == "key" || word == "toolkey") {
      InputEvent k;
      if (!NamedKey(rest, k)) bad("not a key: '" + rest + "'");
      ev.kind = word == "key" ? ScriptEvent::Kind::Keys : ScriptEvent::Kind::Tool;
      ev.inputs.push_back(k);
    } else if (word == "type" || word == "line" || word == "tool") {
      ev.kind = word == "tool" ? ScriptEvent::Kind::Tool : ScriptEvent::Kind::Keys;
      TypeText(rest, ev.inputs);
      // "line" and "tool" end with Enter, "type" does not; a bare "line" is therefore Enter alone.
      if (word != "type") ev.inputs.push_back(KeyEvent("\r"));
    } else if (word == "paste" || word == "toolpaste") {
      InputEvent p;
      p.type = InputEvent::Type::Paste;
      p.typed = true;
      if (!Unescape(rest, p.key)) bad("expected: " + word + " TEXT (escapes \\n \\r \\t \\e \\\\)");
      ev.kind = word == "paste" ? ScriptEvent::Kind::Keys : ScriptEvent::Kind::Tool;
      ev.inputs.push_back(std::move(p));
    } else if (word == "toolmouse" || word == "toolwheel") {
      std::vector<std::string> w = Words(rest);
      InputEvent m;
      m.type = InputEvent::Type::Mouse;
      const bool wheel = word == "toolwheel";
      // The word count is tested first, as the indexing behind it relies on three words being
      // there.
      const bool ok = w.size() == 3 && ParseInt(w[0], 0, kWidth - 1, m.x) &&
                      ParseInt(w[1], 0, kHeight - 1, m.y) &&
                      (wheel ? w[2] == "up" || w[2] == "down" : ParseInt(w[2], 0, 7, m.buttons));
      if (!ok)
        bad(wheel ? "expected: toolwheel X Y up|down (X 0-639, Y 0-349)"
                  : "expected: toolmouse X Y B (X 0-639, Y 0-349, B 0-7)");
      if (wheel) {
        m.wheel = w[2] == "up" ? 1 : -1;
        // After "toolmouse 10 10 1", "toolwheel 10 10 up" carries buttons 1 and wheel 1, so
        // turning the wheel does not look like letting go of the button.
        m.buttons = toolButtons;
      }
      toolButtons = m.buttons;
      ev.kind = ScriptEvent::Kind::Tool;
      ev.inputs.push_back(m);
    } else if (word == "toolwait") {
      int ms = 0;
      if (!ParseInt(rest, 0, int(kStuckCommandMs) - 1, ms))
        bad("expected: toolwait MS (MS 0-" + std::to_string(kStuckCommandMs - 1) + ")");
      ev.kind = ScriptEvent::Kind::ToolWait;
      ev.quietMs = ms;
    } else if (word == "mouse" || word == "click") {
      std::vector<std::string> w = Words(rest);
      // A click names no buttons, because Apply supplies the press and arranges the release
      // itself.
      const size_t want = word == "mouse" ? 3 : 2;
      if (w.size() != want || !ParseInt(w[0], 0, kWidth - 1, ev.x) ||
          !ParseInt(w[1], 0, kHeight - 1, ev.y) || (want == 3 && !ParseInt(w[2], 0, 7, ev.buttons)))
        bad(word == "mouse" ? "expected: mouse X Y B (X 0-639, Y 0-349, B 0-7)"
                            : "expected: click X Y (X 0-639, Y 0-349)");
      ev.kind = word == "mouse" ? ScriptEvent::Kind::Mouse : ScriptEvent::Kind::Click;
    } else if (word == "buttons") {
      std::vector<std::string> w = Words(rest);
      if (w.size() != 1 || !ParseInt(w[0], 0, 7, ev.buttons)) bad("expected: buttons B (B 0-7)");
      ev.kind = ScriptEvent::Kind::Buttons;
    } else if (word == "pastefile" || word == "clipboard") {
      if (rest.empty()) bad("expected a file name after '" + word + "'");
      ev.kind = word == "pastefile" ? ScriptEvent::Kind::PasteFile : ScriptEvent::Kind::Clipboard;
      ev.file = rest;
    } else if (word == "shot" || word == "text" || word == "toolshot" || word == "tooltext") {
      if (rest.empty()) bad("expected a file name after '" + word + "'");
      ev.kind = word == "shot"       ? ScriptEvent::Kind::Shot
                : word == "text"     ? ScriptEvent::Kind::Text
                : word == "toolshot" ? ScriptEvent::Kind::ToolShot
                                     : ScriptEvent::Kind::ToolText;
      ev.file = rest;
    } else {
      bad("not an event: '" + line + "'");
    }
    events.push_back(std::move(ev));
  }
  return events;
}

HeadlessDevice::HeadlessDevice(std::vector<ScriptEvent> script, std::string name, bool mouse)
    : script_(std::move(script)), name_(std::move(name)), mouse_(mouse) {}

std::unique_ptr<Device> HeadlessDevice::FromEnvironment() {
  const char* path = std::getenv("CIPHERDESK_SCRIPT");
  const char* m = std::getenv("CIPHERDESK_MOUSE");
  const bool mouse = !(m && std::strcmp(m, "none") == 0);
  std::string text, name = "(no script)";
  // With no path, or an empty one, the script is empty and the first wait that needs input ends
  // the run; a path that cannot be opened ends it here.
  if (path && *path) {
    name = path;
    std::ifstream f(path, std::ios::binary);
    if (!f)
      throw ProgramEnd{kExitBadScript, "cannot read script " + name + ": " + std::strerror(errno)};
    std::ostringstream ss;
    ss << f.rdbuf();
    text = ss.str();
  }
  return std::make_unique<HeadlessDevice>(ParseScript(text, name), name, mouse);
}

void HeadlessDevice::Fail(int status, const std::string& what, int line) {
  throw ProgramEnd{status,
                   name_ + (line ? ":" + std::to_string(line) : std::string()) + ": " + what};
}

void HeadlessDevice::Apply(const ScriptEvent& ev, std::vector<InputEvent>& out) {
  switch (ev.kind) {
    // The waiting was already done in TakeFor, which lets this event through only when its time
    // has come.
    case ScriptEvent::Kind::ToolWait:
      break;
    case ScriptEvent::Kind::Keys:
    case ScriptEvent::Kind::Tool:
      out.insert(out.end(), ev.inputs.begin(), ev.inputs.end());
      break;
    case ScriptEvent::Kind::Mouse:
    case ScriptEvent::Kind::Click: {
      InputEvent m;
      m.type = InputEvent::Type::Mouse;
      m.x = ev.x;
      m.y = ev.y;
      m.buttons = ev.kind == ScriptEvent::Kind::Click ? 1 : ev.buttons;
      out.push_back(m);
      if (ev.kind == ScriptEvent::Kind::Click) {
        // Only the press goes out now; TakeFor sends the release at a later wait, so the program
        // sees the button held in between.
        releasePending_ = true;
        releaseX_ = ev.x;
        releaseY_ = ev.y;
      }
      break;
    }
    case ScriptEvent::Kind::Buttons: {
      // The pointer stays where the driver has it now (a reset may have moved it).
      InputEvent m;
      m.type = InputEvent::Type::Mouse;
      m.x = frame_.pointerX;
      m.y = frame_.pointerY;
      m.buttons = ev.buttons;
      out.push_back(m);
      break;
    }
    case ScriptEvent::Kind::Shot:
    case ScriptEvent::Kind::ToolShot: {
      if (!frame_.screen) Fail(kExitBadScript, "nothing on the screen yet", ev.line);
      std::vector<uint32_t> rgb;
      RenderFrame(frame_, rgb);
      if (!WritePng(ev.file.c_str(), rgb, kWidth, kHeight))
        Fail(kExitBadScript, "cannot write " + ev.file, ev.line);
      break;
    }
    case ScriptEvent::Kind::PasteFile: {
      // Read when the event is played, not when the script is parsed, so the file may be one
      // written earlier in the run. Its bytes go in as they are, without the escapes of a paste
      // line.
      std::ifstream f(ev.file, std::ios::binary);
      if (!f.is_open()) Fail(kExitBadScript, "cannot read " + ev.file, ev.line);
      std::ostringstream bytes;
      bytes << f.rdbuf();
      InputEvent p;
      p.type = InputEvent::Type::Paste;
      p.key = bytes.str();
      out.push_back(std::move(p));
      break;
    }
    case ScriptEvent::Kind::Clipboard: {
      std::ofstream f(ev.file, std::ios::binary);
      f << clipboard_;
      // Flushing before the test brings out a write error still hidden in the buffer; a file that
      // never opened fails here as well.
      if (!f.flush()) Fail(kExitBadScript, "cannot write " + ev.file, ev.line);
      break;
    }
    case ScriptEvent::Kind::Text:
    case ScriptEvent::Kind::ToolText: {
      if (!frame_.screen) Fail(kExitBadScript, "nothing on the screen yet", ev.line);
      std::ofstream f(ev.file, std::ios::binary);
      f << frame_.screen->TextDump();
      if (!f.flush()) Fail(kExitBadScript, "cannot write " + ev.file, ev.line);
      break;
    }
  }
}

int HeadlessDevice::TimeoutFor(const WaitRequest& req) {
  // Only a running command makes the script wait, and in real time: for the command's quiet,
  // or for the longest an event for it waits.
  if (req.kind != WaitKind::Command) return 0;
  const bool forTool = next_ < script_.size() && script_[next_].ForCommand();
  // What remains until the command counts as stuck: after 12000 ms of quiet, 18000.
  if (!forTool) return int(std::max<int64_t>(kStuckCommandMs - req.quietMs, 0));
  // The longest wait runs from the moment TakeFor first saw this event as next; until it has, the
  // whole of it is left. An event wanting 500 ms of quiet after 120 ms gives 380, or less if this
  // bound is nearer.
  const int64_t bound = kLongestToolWaitMs - (dueFor_ == next_ ? RealMs() - dueSince_ : 0);
  return int(std::max<int64_t>(std::min(script_[next_].quietMs - Quiet(req), bound), 0));
}

int64_t HeadlessDevice::Quiet(const WaitRequest& req) const {
  // What was typed to the command may not have been answered yet: the quiet that counts
  // begins no earlier than the typing.
  if (typedAt_ < 0) return req.quietMs;
  // A command silent for 900 ms that was typed to 40 ms ago counts as quiet for 40.
  return std::min(req.quietMs, RealMs() - typedAt_);
}

// Plays at most one script event a call. The result is false for a running command, even when an
// event was played, and true for the other waits.
bool HeadlessDevice::TakeFor(const WaitRequest& req, std::vector<InputEvent>& out) {
  if (req.kind == WaitKind::Pause) return true;
  // Goes into `out` ahead of the next event, so a second click is not pressed before the first is
  // released. While a command runs the release is held back.
  if (releasePending_ && req.kind != WaitKind::Command) {
    InputEvent m;
    m.type = InputEvent::Type::Mouse;
    m.x = releaseX_;
    m.y = releaseY_;
    m.buttons = 0;
    out.push_back(m);
    releasePending_ = false;
  }
  const ScriptEvent* next = next_ < script_.size() ? &script_[next_] : nullptr;
  const bool forTool = next && next->ForCommand();

  if (req.kind == WaitKind::Command) {
    // Only tool events reach a running command, and only once it has gone quiet, or has gone on
    // writing for the longest an event waits (so that a command that never stops cannot hold
    // the script); everything else waits for the command to end, so no key meant for the shell
    // reaches it by accident.
    if (forTool && dueFor_ != next_) {
      dueFor_ = next_;
      dueSince_ = RealMs();
    }
    if (forTool && (Quiet(req) >= next->quietMs || RealMs() - dueSince_ >= kLongestToolWaitMs)) {
      // Moves on before Apply; `next` still points at the event, since script_ itself does not
      // change.
      ++next_;
      Apply(*next, out);
      // Shots and waits type nothing, so they do not restart the quiet that the following event
      // needs.
      if (next->kind == ScriptEvent::Kind::Tool) typedAt_ = RealMs();
    } else if (!forTool && req.quietMs >= kStuckCommandMs) {
      Fail(kExitToolEvent,
           "the command has written nothing for 30 s and the script has nothing for it",
           next ? next->line : 0);
    }
    return false;
  }
  if (!next) {
    if (req.kind == WaitKind::Sleep) {
      // Sleeping costs no real time here: only the device's own clock moves on.
      clock_ += req.timeoutMs;
      return true;
    }
    // A poll that has buffered keys to return is not waiting for input.
    if (req.keysBuffered) return true;
    Fail(kExitScriptDone, "script used up while the program waits for input", 0);
  }
  // Reached also when a command ends before the script has used up its tool events.
  if (forTool) Fail(kExitToolEvent, "tool event, but no command is running", next->line);
  ++next_;
  // `out` may already hold a mouse release or earlier input; only what this event adds is looked
  // at below.
  const size_t before = out.size();
  Apply(*next, out);
  bool keyArrived = false;
  for (size_t i = before; i < out.size(); ++i)
    if (out[i].type != InputEvent::Type::Mouse) keyArrived = true;
  // A key, paste or break cuts the sleep short and leaves the clock alone. Mouse events and events
  // that only write a file do not, so a "shot" during a sleep of 1000 ms still moves the clock by
  // 1000.
  if (req.kind == WaitKind::Sleep && !keyArrived) clock_ += req.timeoutMs;
  return true;
}

}  // namespace cd
