#include "devices/terminal_input.h"

#include <algorithm>
#include <cstdlib>

#include "edit/terminal_keys.h"
#include "machine/keyboard.h"
#include "machine/screen.h"

namespace cd::term {
namespace {

// A control sequence longer than this is noise, not a key.
constexpr size_t kMaxSequence = 64;

InputEvent Key(std::string text) {
  InputEvent e;
  e.type = InputEvent::Type::Key;
  e.key = std::move(text);
  return e;
}

void Push(std::vector<InputEvent>& out, std::string text) { out.push_back(Key(std::move(text))); }

// A sequence cut short: wait for the rest, or when there is no rest, a lone Esc is the Esc key
// and anything longer is dropped.
size_t CutShort(std::string_view s, bool final, std::vector<InputEvent>& out) {
  if (!final) return 0;
  if (s.size() <= 2) {
    Push(out, "\x1b");
    return 1;
  }
  return s.size();
}

// The modifiers of xterm's parameter (1 + their sum; Meta, 8, is not a PC modifier).
unsigned Modifiers(int parameter) { return parameter >= 2 ? unsigned(parameter - 1) & 7 : 0; }

// SS3 finals beyond the table's: the keypad in application mode, as the characters it types.
char KeypadCharacter(char f) {
  static constexpr std::string_view kFinals = "MXjklmnopqrstuvwxy";
  static constexpr std::string_view kChars = "\r=*+,-./0123456789";
  const size_t i = f ? kFinals.find(f) : std::string_view::npos;
  return i == std::string_view::npos ? 0 : kChars[i];
}

}  // namespace

int CellCentreX(int col) { return std::clamp(kCellW * (col - 1) + kCellW / 2, 0, kWidth - 1); }
int CellCentreY(int row) { return std::clamp(kCellH * (row - 1) + kCellH / 2, 0, kHeight - 1); }

size_t InputDecoder::Pasted(std::string_view s, bool final, std::vector<InputEvent>& out) {
  static constexpr std::string_view kEnd = "\x1b[201~";
  const size_t end = s.find(kEnd);
  // Hold back what may be the start of the closing sequence.
  size_t take = end != std::string_view::npos ? end
                : final                       ? s.size()
                                              : s.size() - std::min(s.size(), kEnd.size() - 1);
  paste_.append(s.substr(0, take));
  if (end != std::string_view::npos || (final && !paste_.empty())) {
    InputEvent e;
    e.type = InputEvent::Type::Paste;
    e.key = std::move(paste_);
    paste_.clear();
    out.push_back(std::move(e));
  }
  if (end != std::string_view::npos) {
    pasting_ = false;
    take += kEnd.size();
  }
  return take;
}

void InputDecoder::Feed(std::string_view bytes, bool final, std::vector<InputEvent>& out) {
  held_.append(bytes);
  size_t i = 0;
  while (i < held_.size()) {
    const std::string_view rest = std::string_view(held_).substr(i);
    const size_t used = pasting_ ? Pasted(rest, final, out) : One(rest, final, out);
    if (used == 0) break;
    i += used;
  }
  held_.erase(0, i);
}

size_t InputDecoder::One(std::string_view s, bool final, std::vector<InputEvent>& out) {
  const unsigned char b = (unsigned char)s[0];
  if (b == 0x1b) return Escape(s, final, out);
  if (b == 0x1c) {  // Ctrl+\ stands for Ctrl+Break; a running command gets the byte itself
    InputEvent e;
    e.type = InputEvent::Type::Break;
    e.key.push_back(0x1c);
    out.push_back(e);
    return 1;
  }
  if (b == 0x7f || b == 0x08) {  // terminals differ in what Backspace sends
    Push(out, "\b");
    return 1;
  }
  if (b == 0) {  // Ctrl+Space: no PC key text, but a command takes NUL
    Push(out, std::string(1, '\0'));
    return 1;
  }
  const Utf8Char ch = FirstUtf8(s);
  if (ch.cutShort && !final) return 0;
  std::string text;
  AppendUtf8(text, ch.cp);
  Push(out, std::move(text));
  return ch.size;
}

size_t InputDecoder::Escape(std::string_view s, bool final, std::vector<InputEvent>& out) {
  if (s.size() < 2) return CutShort(s, final, out);
  if (s[1] == '[') return ControlSequence(s, final, out);
  if (s[1] == 'O') return Ss3(s, final, out);
  // Esc followed by anything else (Alt+key, or Esc twice): the Esc key, then that byte afresh.
  Push(out, "\x1b");
  return 1;
}

size_t InputDecoder::ControlSequence(std::string_view s, bool final, std::vector<InputEvent>& out) {
  if (s.size() < 3) return CutShort(s, final, out);
  if (s[2] == 'M') return X10Mouse(s, final, out);
  if (s[2] == '[') {  // the Linux console's F1 to F5
    if (s.size() < 4) return CutShort(s, final, out);
    const char f = s[3];
    if (const keys::Key* k = keys::Find([&](const keys::Key& e) { return f && e.linuxFinal == f; }))
      Push(out, keys::Text(*k, 0));
    return 4;
  }
  size_t j = 2;
  while (j < s.size() && j < kMaxSequence && (unsigned char)s[j] >= 0x20 &&
         (unsigned char)s[j] <= 0x3F)
    ++j;
  if (j == kMaxSequence) return j;  // noise: dropped
  if (j == s.size()) return CutShort(s, final, out);
  const unsigned char f = (unsigned char)s[j];
  if (f < 0x40 || f > 0x7E) return j;  // broken off by a control byte: dropped
  if (FromTable(s.substr(0, j + 1), out)) return j + 1;
  Csi(s.substr(2, j - 2), char(f), out);
  return j + 1;
}

size_t InputDecoder::X10Mouse(std::string_view s, bool final, std::vector<InputEvent>& out) {
  // Three bytes follow CSI M, each offset by 32.
  if (s.size() < 6) return CutShort(s, final, out);
  const int code = (unsigned char)s[3] - 32;
  const int col = (unsigned char)s[4] - 32, row = (unsigned char)s[5] - 32;
  if ((code & 3) == 3 && !(code & 32) && !(code & 64)) {
    buttons_ = 0;  // this form does not say which button was released
    Mouse(code | 32, col, row, false, out);
  } else {
    Mouse(code, col, row, false, out);
  }
  return 6;
}

size_t InputDecoder::Ss3(std::string_view s, bool final, std::vector<InputEvent>& out) {
  if (s.size() < 3) return CutShort(s, final, out);
  if (FromTable(s.substr(0, 3), out)) return 3;
  // Keys without a character only: CSI Z alone is Shift+Tab.
  const char f = s[2];
  if (const keys::Key* k =
          keys::Find([&](const keys::Key& e) { return f && e.scan[0] && e.final == f; }))
    Push(out, keys::Text(*k, 0));
  else if (const char c = KeypadCharacter(f))
    Push(out, std::string(1, c));
  return 3;
}

bool InputDecoder::FromTable(std::string_view seq, std::vector<InputEvent>& out) const {
  for (const auto& [bytes, key] : table_)
    if (bytes == seq) {
      Push(out, key);
      return true;
    }
  return false;
}

void InputDecoder::Csi(std::string_view params, char final, std::vector<InputEvent>& out) {
  if (!params.empty() && params[0] == '<' && (final == 'M' || final == 'm')) {
    const std::vector<int> n = ParameterNumbers(params.substr(1));
    if (n.size() == 3) Mouse(n[0], n[1], n[2], final == 'm', out);
    return;
  }
  if (!params.empty() && (params[0] < '0' || params[0] > ';')) return;  // private: not a key
  const std::vector<int> n = ParameterNumbers(params);
  const int first = n.empty() ? 0 : n[0];
  if (final == '~' && first == 200) {  // bracketed paste: text up to CSI 201 ~
    pasting_ = true;
    return;
  }
  const keys::Key* key = nullptr;
  if (final == '~') {
    key = keys::Find([&](const keys::Key& k) {
      return first != 0 &&
             (k.number == first || k.alsoNumbers[0] == first || k.alsoNumbers[1] == first);
    });
  } else {
    key = keys::Find([&](const keys::Key& k) { return k.final == final; });
  }
  if (!key) return;
  unsigned mods = n.size() >= 2 ? Modifiers(n[1]) : 0;
  if (final == 'Z') mods |= keys::kShift;  // back tab
  Push(out, keys::Text(*key, mods));
}

void InputDecoder::Mouse(int code, int col, int row, bool release, std::vector<InputEvent>& out) {
  if (code & 128) return;  // extra buttons: nobody has them
  InputEvent e;
  e.type = InputEvent::Type::Mouse;
  e.x = CellCentreX(col - col0_);
  e.y = CellCentreY(row - row0_);
  // Shift, Meta (Alt on a PC) and Ctrl, in the report's bits 4, 8 and 16.
  e.mods = (code & 4 ? keys::kShift : 0u) | (code & 8 ? keys::kAlt : 0u) |
           (code & 16 ? keys::kCtrl : 0u);
  if (code & 64) {  // the wheel, up or down (sideways is dropped); it has no release
    if ((code & 3) > 1 || release) return;
    e.wheel = (code & 3) == 0 ? 1 : -1;
    e.buttons = buttons_;
    out.push_back(e);
    return;
  }
  const int which = code & 3;
  const int bit = which == 0 ? 1 : which == 1 ? 4 : which == 2 ? 2 : 0;
  if (release)
    buttons_ &= ~bit;
  else
    buttons_ |= bit;  // a press, or a drag with the button held
  e.buttons = buttons_;
  out.push_back(e);
}

}  // namespace cd::term
