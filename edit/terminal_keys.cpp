#include "edit/terminal_keys.h"

#include <algorithm>
#include <optional>

namespace cd {
namespace {

constexpr std::string_view kPasteEnd = "\x1b[201~";
constexpr size_t kMaxSequence = 32;  // a control sequence longer than this is noise, not a key

TerminalKey Key(TerminalKey::Type type) {
  TerminalKey k;
  k.type = type;
  return k;
}

TerminalKey EditKey(Edit e) {
  TerminalKey k = Key(TerminalKey::Type::Edit);
  k.edit = e;
  return k;
}

// The edit of an arrow, Home or End by its final byte (CSI or SS3); Ctrl or Alt with Left and
// Right moves by word, as rxvt's SS3 c and d do.
std::optional<Edit> FinalEdit(char f, bool byWord) {
  switch (f) {
    case 'A':
      return Edit::Earlier;
    case 'B':
      return Edit::Later;
    case 'C':
      return byWord ? Edit::WordRight : Edit::Right;
    case 'D':
      return byWord ? Edit::WordLeft : Edit::Left;
    case 'H':
      return Edit::Home;
    case 'F':
      return Edit::End;
    default:
      return std::nullopt;
  }
}

// The edit of CSI n ~ (vt220 keys; Home and End in both the xterm and the rxvt numbering).
std::optional<Edit> TildeEdit(int n) {
  switch (n) {
    case 1:
    case 7:
      return Edit::Home;
    case 4:
    case 8:
      return Edit::End;
    case 2:
      return Edit::ToggleOverwrite;
    case 3:
      return Edit::Delete;
    default:
      return std::nullopt;
  }
}

// How many bytes at the end of `s` may be the start of the paste's closing sequence.
size_t EndStartHeld(std::string_view s) {
  for (size_t n = std::min(s.size(), kPasteEnd.size() - 1); n > 0; --n)
    if (kPasteEnd.starts_with(s.substr(s.size() - n))) return n;
  return 0;
}

}  // namespace

std::vector<int> ParameterNumbers(std::string_view p) {
  std::vector<int> v;
  int cur = 0;
  bool any = false;
  for (char c : p) {
    if (c >= '0' && c <= '9') {
      cur = std::min(cur * 10 + (c - '0'), 100000);
      any = true;
    } else if (c == ';' || c == ':') {
      v.push_back(cur);
      cur = 0;
      any = true;
    }
  }
  if (any) v.push_back(cur);
  return v;
}

std::string TerminalKeys::TakeHeld() {
  std::string rest = std::move(held_);
  held_.clear();
  ended_ = false;
  pasting_ = false;
  utf8_.Reset();
  return rest;
}

bool TerminalKeys::Feed(std::string_view bytes, std::vector<TerminalKey>& out) {
  held_.append(bytes);
  ended_ = false;
  size_t i = 0;
  while (i < held_.size() && !ended_) {
    const std::string_view rest = std::string_view(held_).substr(i);
    const size_t before = out.size();
    const size_t used = pasting_ ? Pasted(rest, out) : One(rest, out);
    if (used == 0) break;
    i += used;
    ended_ = out.size() > before && (out.back().type == TerminalKey::Type::Enter ||
                                     out.back().type == TerminalKey::Type::EndOfInput);
  }
  held_.erase(0, i);
  return ended_;
}

void TerminalKeys::Flush(std::vector<TerminalKey>& out) {
  if (pasting_) return;  // a paste ends only with its closing sequence
  if (held_ == "\x1b") out.push_back(EditKey(Edit::Clear));
  held_.clear();
  utf8_.Reset();
}

void TerminalKeys::Character(char32_t c, std::vector<TerminalKey>& out) {
  // A byte no character holds decodes as U+FFFD: it stands for nothing typed, so it is dropped
  // with the controls.
  if (IsControl(c) || c == kReplacementChar) return;
  TerminalKey k = Key(TerminalKey::Type::Character);
  k.ch = c;
  out.push_back(k);
}

size_t TerminalKeys::One(std::string_view s, std::vector<TerminalKey>& out) {
  const unsigned char b = (unsigned char)s[0];
  char32_t cp = 0;
  if (utf8_.Pending() || b >= 0x80) {
    switch (utf8_.Take(b, cp)) {
      case Utf8Decoder::Result::More:
        return 1;
      case Utf8Decoder::Result::Done:
        Character(cp, out);
        return 1;
      case Utf8Decoder::Result::Broken:
        break;  // the broken character is dropped, the byte read afresh below
    }
    if (b >= 0x80) return One(s, out);
  }
  switch (b) {
    case 0x1b:
      return Escape(s, out);
    case '\r':
    case '\n':
      out.push_back(Key(TerminalKey::Type::Enter));
      return 1;
    case '\t':
      out.push_back(Key(TerminalKey::Type::Tab));
      return 1;
    case 0x04:
      out.push_back(Key(TerminalKey::Type::EndOfInput));
      return 1;
    default:
      break;
  }
  if (const std::optional<Edit> e = ControlEdit(b))
    out.push_back(EditKey(*e));
  else
    Character(b, out);
  return 1;
}

size_t TerminalKeys::Escape(std::string_view s, std::vector<TerminalKey>& out) {
  if (s.size() < 2) return 0;
  if (s[1] == 'O') {  // SS3: the arrows, Home and End in the keypad's application mode
    if (s.size() < 3) return 0;
    const char f = s[2];
    std::optional<Edit> e = f == 'c'   ? Edit::WordRight
                            : f == 'd' ? Edit::WordLeft
                                       : FinalEdit(f, false);
    if (e) out.push_back(EditKey(*e));
    return 3;
  }
  if (s[1] != '[') {
    // Esc followed by anything else (Alt+key, or Esc twice): the Esc key, then that byte afresh.
    out.push_back(EditKey(Edit::Clear));
    return 1;
  }
  if (s.size() < 3) return 0;
  if (s[2] == '[') return s.size() < 4 ? 0 : 4;  // the Linux console's F1 to F5: no edit
  size_t j = 2;
  while (j < s.size() && j < kMaxSequence && (unsigned char)s[j] >= 0x20 &&
         (unsigned char)s[j] <= 0x3F)
    ++j;
  if (j == kMaxSequence) return j;  // noise: dropped
  if (j == s.size()) return 0;
  const unsigned char f = (unsigned char)s[j];
  if (f < 0x40 || f > 0x7E) return j;  // broken off by a control byte: dropped, the byte afresh
  Csi(s.substr(2, j - 2), char(f), out);
  return j + 1;
}

void TerminalKeys::Csi(std::string_view params, char final, std::vector<TerminalKey>& out) {
  if (!params.empty() && (params[0] < '0' || params[0] > ';')) return;  // private: not a key
  const std::vector<int> n = ParameterNumbers(params);
  std::optional<Edit> e;
  if (final == '~') {
    if (!n.empty() && n[0] == 200) {
      pasting_ = true;
      pasted_ = 0;
      utf8_.Reset();
      return;
    }
    e = n.empty() ? std::nullopt : TildeEdit(n[0]);
  } else {
    // xterm's modifier parameter is 1 + Shift 1, Alt 2, Ctrl 4.
    const int mods = n.size() >= 2 && n[1] >= 2 ? n[1] - 1 : 0;
    e = FinalEdit(final, (mods & 6) != 0);
  }
  if (e) out.push_back(EditKey(*e));
}

size_t TerminalKeys::Pasted(std::string_view s, std::vector<TerminalKey>& out) {
  const size_t end = s.find(kPasteEnd);
  const size_t text = end != std::string_view::npos ? end : s.size() - EndStartHeld(s);
  size_t i = 0;
  // Only what the answer can hold is read; the rest is passed over unread.
  while (i < text && pasted_ < pasteChars_) {
    char32_t cp = 0;
    const Utf8Decoder::Result r = utf8_.Take((unsigned char)s[i], cp);
    if (r != Utf8Decoder::Result::Broken) ++i;
    if (r == Utf8Decoder::Result::More) continue;
    const size_t before = out.size();
    Character(cp, out);
    pasted_ += out.size() - before;
  }
  if (end == std::string_view::npos) return text;
  pasting_ = false;
  utf8_.Reset();
  return end + kPasteEnd.size();
}

}  // namespace cd
