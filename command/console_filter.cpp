#include "command/console_filter.h"

#include <algorithm>

#include "machine/screen.h"

namespace cd {
namespace {

using State = ConsoleFilter::State;
constexpr int kStates = int(State::SosPmApcString) + 1;
// Code points below U+00A0 have a column each; every character from U+00A0 on shares the last.
constexpr int kClasses = 0xA1;
static_assert(ConsoleFilter::kScreenRows == kRows && ConsoleFilter::kMaxRepeat == kRows * kCols);

enum class Action : uint8_t {
  Ignore,
  Print,
  Execute,
  SevenBitC1,  // ESC followed by 0x40-0x5F: the C1 control of that code plus 0x40
  Leader,
  Param,
  Collect,
  EscDispatch,
  CsiDispatch,
};

struct Transition {
  Action action = Action::Ignore;
  State next = State::Ground;
};
using Table = std::array<std::array<Transition, kClasses>, kStates>;

constexpr void Set(Table& t, State s, int from, int to, Action a, State next) {
  for (int c = from; c <= to; ++c) t[int(s)][c] = {a, next};
}
constexpr void Set(Table& t, State s, int from, int to, Action a) { Set(t, s, from, to, a, s); }

// What every state does with controls and with the bytes that lead into a sequence or a
// string from anywhere.
constexpr void SetEveryState(Table& t) {
  for (int s = 0; s < kStates; ++s) {
    const State st = State(s);
    const bool string = st == State::DcsPassthrough || st == State::DcsIgnore ||
                        st == State::OscString || st == State::SosPmApcString ||
                        st == State::DcsEntry || st == State::DcsParam ||
                        st == State::DcsIntermediate;
    // What every state does with C0 controls: a sequence header executes them on the way,
    // a string swallows them.
    Set(t, st, 0x00, 0x1F, string ? Action::Ignore : Action::Execute);
    Set(t, st, 0x7F, 0x7F, Action::Ignore);
    // From anywhere.
    Set(t, st, 0x18, 0x18, Action::Execute, State::Ground);
    Set(t, st, 0x1A, 0x1A, Action::Execute, State::Ground);
    Set(t, st, 0x1B, 0x1B, Action::Ignore, State::Escape);
    Set(t, st, 0x80, 0x9F, Action::Execute, State::Ground);
    Set(t, st, 0x90, 0x90, Action::Ignore, State::DcsEntry);
    Set(t, st, 0x98, 0x98, Action::Ignore, State::SosPmApcString);
    Set(t, st, 0x9B, 0x9B, Action::Ignore, State::CsiEntry);
    Set(t, st, 0x9C, 0x9C, Action::Ignore, State::Ground);
    Set(t, st, 0x9D, 0x9D, Action::Ignore, State::OscString);
    Set(t, st, 0x9E, 0x9F, Action::Ignore, State::SosPmApcString);
    Set(t, st, 0xA0, 0xA0, Action::Ignore);
  }
}

// Printing, and the escape and control sequences.
constexpr void SetSequences(Table& t) {
  Set(t, State::Ground, 0x20, 0x7E, Action::Print);
  Set(t, State::Ground, 0xA0, 0xA0, Action::Print);

  Set(t, State::Escape, 0x20, 0x2F, Action::Collect, State::EscapeIntermediate);
  Set(t, State::Escape, 0x30, 0x7E, Action::EscDispatch, State::Ground);
  Set(t, State::Escape, 0x40, 0x5F, Action::SevenBitC1, State::Ground);
  Set(t, State::EscapeIntermediate, 0x20, 0x2F, Action::Collect);
  Set(t, State::EscapeIntermediate, 0x30, 0x7E, Action::EscDispatch, State::Ground);

  Set(t, State::CsiEntry, 0x20, 0x2F, Action::Collect, State::CsiIntermediate);
  Set(t, State::CsiEntry, 0x30, 0x3B, Action::Param, State::CsiParam);
  Set(t, State::CsiEntry, 0x3C, 0x3F, Action::Leader, State::CsiParam);
  Set(t, State::CsiEntry, 0x40, 0x7E, Action::CsiDispatch, State::Ground);
  Set(t, State::CsiParam, 0x20, 0x2F, Action::Collect, State::CsiIntermediate);
  Set(t, State::CsiParam, 0x30, 0x3B, Action::Param);
  Set(t, State::CsiParam, 0x3C, 0x3F, Action::Ignore, State::CsiIgnore);
  Set(t, State::CsiParam, 0x40, 0x7E, Action::CsiDispatch, State::Ground);
  Set(t, State::CsiIntermediate, 0x20, 0x2F, Action::Collect);
  Set(t, State::CsiIntermediate, 0x30, 0x3F, Action::Ignore, State::CsiIgnore);
  Set(t, State::CsiIntermediate, 0x40, 0x7E, Action::CsiDispatch, State::Ground);
  Set(t, State::CsiIgnore, 0x20, 0x3F, Action::Ignore);
  Set(t, State::CsiIgnore, 0x40, 0x7E, Action::Ignore, State::Ground);
}

// The strings: device control strings, operating system commands and the others.
constexpr void SetStrings(Table& t) {
  // Device control strings are read to their end and dropped.
  Set(t, State::DcsEntry, 0x20, 0x2F, Action::Ignore, State::DcsIntermediate);
  Set(t, State::DcsEntry, 0x30, 0x3F, Action::Ignore, State::DcsParam);
  Set(t, State::DcsEntry, 0x3A, 0x3A, Action::Ignore, State::DcsIgnore);
  Set(t, State::DcsEntry, 0x40, 0x7E, Action::Ignore, State::DcsPassthrough);
  Set(t, State::DcsParam, 0x20, 0x2F, Action::Ignore, State::DcsIntermediate);
  Set(t, State::DcsParam, 0x30, 0x3B, Action::Ignore);
  Set(t, State::DcsParam, 0x3A, 0x3A, Action::Ignore, State::DcsIgnore);
  Set(t, State::DcsParam, 0x3C, 0x3F, Action::Ignore, State::DcsIgnore);
  Set(t, State::DcsParam, 0x40, 0x7E, Action::Ignore, State::DcsPassthrough);
  Set(t, State::DcsIntermediate, 0x20, 0x2F, Action::Ignore);
  Set(t, State::DcsIntermediate, 0x30, 0x3F, Action::Ignore, State::DcsIgnore);
  Set(t, State::DcsIntermediate, 0x40, 0x7E, Action::Ignore, State::DcsPassthrough);
  Set(t, State::DcsPassthrough, 0x20, 0x7E, Action::Ignore);
  Set(t, State::DcsIgnore, 0x20, 0x7E, Action::Ignore);

  // Operating system commands (titles, colours) and the other strings are dropped as well;
  // BEL ends an operating system command as it does on most terminals.
  Set(t, State::OscString, 0x20, 0x7E, Action::Ignore);
  Set(t, State::OscString, 0x07, 0x07, Action::Ignore, State::Ground);
  Set(t, State::SosPmApcString, 0x20, 0x7E, Action::Ignore);
}

// The transitions of the DEC parser, for terminals that take UTF-8: the C1 controls arrive as
// the code points U+0080-U+009F (or as ESC and a byte of 0x40-0x5F), and a character beyond
// ASCII (or a malformed byte) inside a sequence is passed over as DEL is.
constexpr Table MakeTable() {
  Table t{};
  SetEveryState(t);
  SetSequences(t);
  SetStrings(t);
  return t;
}

constexpr Table kTable = MakeTable();

// The strings whose bytes are kept, for the questions among them.
bool KeptString(State s) {
  return s == State::DcsEntry || s == State::DcsParam || s == State::DcsIntermediate ||
         s == State::DcsPassthrough || s == State::DcsIgnore || s == State::OscString;
}

bool EntersSequence(State s) {
  return s == State::Escape || s == State::CsiEntry || s == State::DcsEntry;
}

// Bytes the emulator shows as they are and that need no look at the parser: printable ASCII
// and the line-end and tab controls.
bool IsPlain(unsigned char b) {
  return (b >= 0x20 && b < 0x7F) || b == '\n' || b == '\r' || b == '\t';
}

}  // namespace

void ConsoleFilter::Filter(std::string_view in, std::string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  size_t i = 0;
  while (i < n) {
    if (state_ == State::Ground && !utf8_.Pending() && IsPlain(p[i])) {
      // Runs of plain text, most of what commands write, go on in one piece.
      size_t j = i;
      while (j < n && IsPlain(p[j])) ++j;
      SaveForRepeats(j - i);
      Plain(in.substr(i, j - i), out);
      i = j;
      continue;
    }
    SaveForRepeats(1);
    Decode(p[i++], out);
  }
}

void ConsoleFilter::Plain(std::string_view run, std::string& out) {
  for (size_t k = run.size(); k > 0; --k)
    if ((unsigned char)run[k - 1] >= 0x20) {
      last_ = (unsigned char)run[k - 1];
      break;
    }
  if (skipScrolledOff_ && wholeScreen_ && !marginMode_) {
    // Whatever the cursor's place, 24 line feeds put it on the bottom row, where the next 25
    // scroll away every row there was. So all before a CR LF that has at least 24 line feeds
    // before it and 25 after it can go, replaced by CR and 24 line feeds; the pen, the modes
    // and the tab stops are the same either way, since plain text changes none of them.
    constexpr int kRowsAbove = 24, kRowsAfter = 25;
    int after = 0;
    size_t cut = 0;
    for (size_t k = run.size(); k > 1; --k) {
      if (run[k - 1] != '\n') continue;
      if (after >= kRowsAfter && run[k - 2] == '\r') {
        cut = k;
        break;
      }
      ++after;
    }
    if (cut > 0) {
      int before = 0;
      for (size_t k = 0; k < cut && before < kRowsAbove; ++k) before += run[k] == '\n';
      if (before >= kRowsAbove) {
        out += '\r';
        out.append(size_t(kRowsAbove), '\n');
        run.remove_prefix(cut);
      }
    }
  }
  AppendText(run, out);
}

void ConsoleFilter::AppendText(std::string_view run, std::string& out) {
  auto graphics = [this](int g) { return charsets_.g[size_t(g)][1] == '0'; };
  size_t from = 0;
  for (size_t k = 0; k < run.size(); ++k) {
    const unsigned char b = (unsigned char)run[k];
    if (b < 0x20) continue;
    const int set = singleShift_ ? singleShift_ : charsets_.gl;
    const bool blank = b == '_' && graphics(set);
    if (singleShift_ || blank) {
      out.append(run.substr(from, k - from));
      from = k;
    }
    if (blank) {
      out += "\u00A0";
      from = k + 1;
    } else if (singleShift_) {
      out += singleShift_ == 2 ? "\x1bN" : "\x1bO";
    }
    singleShift_ = 0;
    // Past a single shift, nothing else changes from character to character.
    if (!graphics(charsets_.gl)) break;
  }
  out.append(run.substr(from));
}

void ConsoleFilter::Decode(unsigned char b, std::string& out) {
  char32_t cp = 0;
  Utf8Decoder::Result r = utf8_.Take(b, cp);
  if (r == Utf8Decoder::Result::Broken) {
    // A character cut short shows as one replacement; the byte that cut it starts afresh.
    Step(cp, out);
    r = utf8_.Take(b, cp);
  }
  if (r == Utf8Decoder::Result::Done) Step(cp, out);
}

void ConsoleFilter::Step(char32_t cp, std::string& out) {
  const Transition t = kTable[int(state_)][cp < 0xA0 ? cp : 0xA0];
  if (stringKind_ && KeptString(state_)) {
    if (KeptString(t.next) && cp >= 0x20 && cp < 0x7F) {
      if (string_.size() < kMaxString)
        string_ += char(cp);
      else
        stringKind_ = 0;  // too long for any question: read on and dropped
    } else if (cp == 0x9C || (cp == 0x07 && state_ == State::OscString)) {
      EndString(out, cp == 0x07);
    } else if (cp == 0x1B) {
      stringClosing_ = true;
    } else if (!KeptString(t.next)) {
      stringKind_ = 0;
    }
  } else if (stringClosing_ && state_ == State::Escape) {
    if (cp == '\\') EndString(out, false);
    stringKind_ = 0;
    stringClosing_ = false;
  }
  if ((cp == 0x90 && t.next == State::DcsEntry) || (cp == 0x9D && t.next == State::OscString)) {
    stringKind_ = cp == 0x90 ? 'P' : ']';
    stringClosing_ = false;
    string_.clear();
  }
  switch (t.action) {
    case Action::Ignore:
      break;
    case Action::Print:
      if (cp < 0x80) {
        const char c = char(cp);
        AppendText(std::string_view(&c, 1), out);
      } else {
        singleShift_ = 0;
        AppendUtf8(out, cp);
      }
      last_ = cp;
      break;
    case Action::Execute:
      Execute(cp, out);
      break;
    case Action::SevenBitC1:
      state_ = State::Ground;
      return Step(cp + 0x40, out);
    case Action::Leader:
      leader_ = char(cp);
      break;
    case Action::Param:
      Param(cp);
      break;
    case Action::Collect:
      if (intermediateCount_ < kMaxIntermediates) intermediates_[intermediateCount_] = char(cp);
      if (intermediateCount_ <= kMaxIntermediates) ++intermediateCount_;
      break;
    case Action::EscDispatch:
      DispatchEscape(cp, out);
      break;
    case Action::CsiDispatch:
      DispatchCsi(cp, out);
      break;
  }
  // Nothing is collected yet in these states, so entering one again (ESC ESC) clears too.
  if (EntersSequence(t.next)) Clear();
  state_ = t.next;
}

void ConsoleFilter::Execute(char32_t cp, std::string& out) {
  switch (cp) {
    case 0x07:  // BEL
    case 0x08:  // BS
    case 0x09:  // HT
    case 0x0A:  // LF
    case 0x0B:  // VT
    case 0x0C:  // FF
    case 0x0D:  // CR
      out += char(cp);
      break;
    case 0x0E:  // SO: G1 into GL
    case 0x0F:  // SI: G0 into GL
      charsets_.gl = cp == 0x0E ? 1 : 0;
      out += char(cp);
      break;
    case 0x84:  // IND
    case 0x85:  // NEL
    case 0x88:  // HTS
    case 0x8D:  // RI
      // The 7-bit form, which the library takes in any mode.
      out += '\x1b';
      out += char(cp - 0x40);
      break;
    case 0x8E:  // SS2: the next character from G2
    case 0x8F:  // SS3: from G3
      // Handed on (in 7-bit form) with the character it applies to.
      singleShift_ = cp == 0x8E ? 2 : 3;
      break;
    case 0x9A:  // DECID: the old way of asking what the terminal is, answered as DA1 is
      out += "\x1b[c";
      break;
    default:
      break;  // NUL, CAN, SUB and the other controls do nothing on this terminal
  }
}

void ConsoleFilter::Param(char32_t cp) {
  if (count_ == 0) {
    count_ = 1;
    values_[0] = -1;
  }
  if (dropping_) return;
  if (cp == ';' || cp == ':') {
    if (count_ == kMaxParams) {
      dropping_ = true;
      return;
    }
    seps_[count_ - 1] = char(cp);
    values_[count_++] = -1;
    return;
  }
  int& v = values_[count_ - 1];
  v = v < 0 ? 0 : v;
  v = v * 10 + int(cp - '0');
  if (v > kMaxValue) v = kMaxValue;
}

void ConsoleFilter::Clear() {
  leader_ = 0;
  count_ = 0;
  dropping_ = false;
  intermediateCount_ = 0;
}

}  // namespace cd
