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

void ConsoleFilter::DispatchEscape(char32_t final, std::string& out) {
  if (intermediateCount_ > kMaxIntermediates) return;
  // The library takes these finals for CSI, OSC and DCS even after intermediate bytes.
  if (final == '[' || final == ']' || final == 'P') return;
  if (intermediateCount_ == 0 && final == 'c') {  // a full reset
    last_ = 0;
    wholeScreen_ = true;
    marginMode_ = false;
    columnModeAllowed_ = false;
    ResetModes();
  }
  if (intermediateCount_ == 0 && final == '7') SaveCursor();  // DECSC
  if (intermediateCount_ == 0 && final == '8') Restore(out);  // DECRC
  TrackCharsets(final);
  out += '\x1b';
  out.append(intermediates_.data(), size_t(intermediateCount_));
  out += char(final);
}

void ConsoleFilter::TrackCharsets(char32_t final) {
  if (intermediateCount_ == 1) {
    // A designation: ESC ( ) * + and the set's final, for G0 to G3 (the only forms the library
    // takes).
    static constexpr char kDesignators[] = "()*+";
    for (int g = 0; g < 4; ++g)
      if (intermediates_[0] == kDesignators[g])
        charsets_.g[size_t(g)] = {kDesignators[g], char(final), 0};
    return;
  }
  if (intermediateCount_ != 0) return;
  switch (final) {
    case 'n':  // LS2
      charsets_.gl = 2;
      break;
    case 'o':  // LS3
      charsets_.gl = 3;
      break;
    case '~':  // LS1R
      charsets_.gr = 1;
      break;
    case '}':  // LS2R
      charsets_.gr = 2;
      break;
    case '|':  // LS3R
      charsets_.gr = 3;
      break;
    default:
      break;
  }
}

void ConsoleFilter::Restore(std::string& out) {
  // The sets and origin mode as they were saved, given just before the library's own restore
  // of the cursor and the pen (designations and shifts move nothing; setting origin mode homes
  // the cursor, which the restore then moves); only what differs, so that the output passes
  // through the filter again unchanged.
  for (size_t g = 0; g < 4; ++g)
    if (charsets_.g[g] != saved_.g[g]) {
      out += '\x1b';
      out += saved_.g[g][0];
      out += saved_.g[g][1];
    }
  static constexpr const char* kGl[4] = {"\x0f", "\x0e", "\x1bn", "\x1bo"};
  static constexpr const char* kGr[4] = {"\x1b~", "\x1b~", "\x1b}", "\x1b|"};
  if (charsets_.gl != saved_.gl) out += kGl[saved_.gl];
  if (charsets_.gr != saved_.gr) out += kGr[saved_.gr];
  charsets_ = saved_;
  pen_ = savedPen_;
  if (origin_ != savedOrigin_) out += savedOrigin_ ? "\x1b[?6h" : "\x1b[?6l";
  origin_ = savedOrigin_;
}

void ConsoleFilter::ResetModes() {
  origin_ = savedOrigin_ = false;
  cursorVisible_ = true;
  top_ = left_ = 1;
  bottom_ = 0;
  charsets_ = saved_ = Charsets{};
  pen_ = savedPen_ = Pen{};
}

void ConsoleFilter::DispatchCsi(char32_t final, std::string& out) {
  if (intermediateCount_ > kMaxIntermediates) return;
  if (final == 'b' && leader_ == 0 && intermediateCount_ == 0) {
    // REP, carried out here: the library's own never ends after a character without width.
    if (last_ == 0) return;
    int times = count_ > 0 && values_[0] > 0 ? values_[0] : 1;
    times = std::min({times, kMaxRepeat, repeatReserve_});
    repeatReserve_ -= times;
    std::string one;
    AppendUtf8(one, last_);
    for (int k = 0; k < times; ++k) out += one;
    // What comes before a second repeat is the first, not a graphic character: it repeats
    // nothing (as in tmux, and as vttest's test of repeats wants).
    last_ = 0;
    return;
  }
  if (final == 'n' && (leader_ == 0 || leader_ == '?') && intermediateCount_ == 0 && count_ == 1 &&
      values_[0] == 6) {
    // The cursor position report: answered around the library (see Query).
    Query q{Query::Kind::Position, out.size()};
    q.dec = leader_ == '?';
    q.top = origin_ ? top_ : 1;
    q.left = origin_ && marginMode_ ? left_ : 1;
    queries_.push_back(q);
    return;
  }
  if (final == 'q' && leader_ == '>' && intermediateCount_ == 0 && count_ <= 1 &&
      (count_ == 0 || values_[0] <= 0))
    return queries_.push_back({Query::Kind::Version, out.size()});  // XTVERSION
  if (final == 't' && leader_ == 0 && intermediateCount_ == 0 && count_ >= 1 && values_[0] == 18)
    return queries_.push_back({Query::Kind::Size, out.size()});  // the size in characters
  if (final == 'p' && leader_ == 0 && intermediateCount_ == 1 && intermediates_[0] == '!')
    ResetModes();  // DECSTR: the library's soft reset sets these back too
  // SCOSC and SCORC, given to the library as DECSC and DECRC, which they are the same as (it has
  // neither).
  const bool plain = leader_ == 0 && intermediateCount_ == 0 && count_ == 0;
  if (final == 's' && plain && !marginMode_) {
    SaveCursor();
    out += '\x1b';
    out += '7';
    return;
  }
  if (final == 'u' && plain) {
    Restore(out);
    out += '\x1b';
    out += '8';
    return;
  }
  TrackMargins(final);
  if (leader_ == '?' && intermediateCount_ == 0 && (final == 'h' || final == 'l'))
    return DecPrivateModes(final, out);
  if (final == 'm' && leader_ == 0 && intermediateCount_ == 0) return Renditions(out);
  out += "\x1b[";
  if (leader_) out += leader_;
  for (int k = 0; k < count_; ++k) {
    if (values_[k] >= 0) out += std::to_string(values_[k]);
    if (k + 1 < count_) out += seps_[k];
  }
  out.append(intermediates_.data(), size_t(intermediateCount_));
  out += char(final);
}

void ConsoleFilter::Renditions(std::string& out) {
  // Each attribute is one value with its sub-parameters (after colons); a colour given with
  // semicolons (38;5;N, 38;2;R;G;B) takes its values with it, which are no attributes. Dim,
  // concealed and the fonts are taken out and the pair goes on as the font that stands for it,
  // in a sequence of its own after the rest and only when it changes: the output filtered again
  // is itself, and never has more parameters than were given.
  if (count_ == 0) {  // SGR with no parameter: the reset
    pen_ = Pen{};
    out += "\x1b[m";
    return;
  }
  std::string kept;
  int keptCount = 0;
  for (int k = 0; k < count_;) {
    int end = k + 1;
    while (end < count_ && seps_[size_t(end - 1)] == ':') ++end;
    const int v = values_[size_t(k)];
    if (end == k + 1 && (v == 38 || v == 48 || v == 58) && end < count_)
      end = std::min(count_, end + (values_[size_t(end)] == 5   ? 2
                                    : values_[size_t(end)] == 2 ? 4
                                                                : 0));
    const bool alone = end == k + 1;
    if (alone && (v == 2 || v == 8 || v == 28 || (v >= 10 && v <= 19))) {
      if (v == 2)
        pen_.dim = true;
      else if (v == 8 || v == 28)
        pen_.concealed = v == 8;
      else
        pen_ = Pen{FontDims(v - 10), FontConceals(v - 10), pen_.font};
    } else {
      if (alone && v <= 0) pen_ = Pen{};  // 0 or empty: the library's pen, font and all, reset
      if (alone && v == 22) pen_.dim = false;
      if (keptCount++ > 0) kept += ';';
      for (int i = k; i < end; ++i) {
        if (values_[size_t(i)] >= 0) kept += std::to_string(values_[size_t(i)]);
        if (i + 1 < end) kept += seps_[size_t(i)];
      }
    }
    k = end;
  }
  if (keptCount > 0) out += "\x1b[" + kept + "m";
  if (const int font = FontOf(pen_.dim, pen_.concealed); font != pen_.font) {
    out += "\x1b[" + std::to_string(10 + font) + "m";
    pen_.font = font;
  }
}

void ConsoleFilter::DecPrivateModes(char32_t final, std::string& out) {
  const bool set = final == 'h';
  bool clear = false;
  // The library is given each mode in a sequence of its own (it acts on a sequence's first
  // only), all but DECCOLM, which it does not know, and 47 as 1047.
  for (int k = 0; k < count_; ++k) {
    switch (values_[k]) {
      case 3:  // DECCOLM, as xterm does it when allowed; the screen stays 80 columns wide
        clear = clear || columnModeAllowed_;
        continue;
      case 6:  // DECOM
        origin_ = set;
        break;
      case 25:  // DECTCEM
        cursorVisible_ = set;
        break;
      case 40:  // allow DECCOLM
        columnModeAllowed_ = set;
        break;
      case 47:  // the old alternate screen: the library's 1047 (entered blank, as in tmux)
        values_[k] = 1047;
        break;
      case 1048:  // the cursor saved and restored, as by DECSC and DECRC
      case 1049:  // the same around the alternate screen
        if (set)
          SaveCursor();
        else
          Restore(out);
        break;
      default:
        break;
    }
    if (values_[k] >= 0) out += "\x1b[?" + std::to_string(values_[k]) + char(final);
  }
  if (count_ == 0) out += std::string("\x1b[?") + char(final);
  if (clear) {
    // As a change of width does: margins reset, screen erased, cursor home.
    out += "\x1b[r\x1b[2J\x1b[H";
    wholeScreen_ = true;
    top_ = 1;
    bottom_ = 0;
  }
}

void ConsoleFilter::TrackMargins(char32_t final) {
  if (intermediateCount_ != 0) return;
  if (leader_ == 0 && final == 'r') {  // DECSTBM: top and bottom margins
    const int top = count_ > 0 ? values_[0] : -1;
    const int bottom = count_ > 1 ? values_[1] : -1;
    wholeScreen_ = top <= 1 && (bottom <= 0 || bottom >= kScreenRows);
    // The top the library keeps: a region ending above its top is no region at all.
    const int t = std::clamp(top <= 0 ? 1 : top, 1, rows_);
    const int b = bottom <= 0 ? rows_ : std::min(bottom, rows_);
    top_ = b < t ? 1 : t;
    bottom_ = b < t || b >= rows_ ? 0 : b;
  } else if (leader_ == 0 && final == 's' && marginMode_) {  // DECSLRM: left and right
    const int left = count_ > 0 ? values_[0] : -1;
    const int right = count_ > 1 ? values_[1] : -1;
    const int l = std::clamp(left <= 0 ? 1 : left, 1, 80);
    const int r = right <= 0 ? 80 : std::min(right, 80);
    left_ = r < l ? 1 : l;
  } else if (leader_ == '?' && (final == 'h' || final == 'l')) {
    for (int k = 0; k < count_; ++k)
      if (values_[k] == 69) {  // DECLRMM: left and right margins
        marginMode_ = final == 'h';
        left_ = 1;
      }
  }
}

void ConsoleFilter::EndString(std::string& out, bool bell) {
  const char kind = stringKind_;
  stringKind_ = 0;
  stringClosing_ = false;
  if (kind == ']') return OscColours(string_, out.size(), bell);
  // DECRQSS: the settings asked for are those of the pen and of the scrolling region; any
  // other is answered as one this terminal does not know.
  if (kind != 'P' || !string_.starts_with("$q")) return;
  const std::string_view what = std::string_view(string_).substr(2);
  Query q{what == "m"   ? Query::Kind::Rendition
          : what == "r" ? Query::Kind::Margins
                        : Query::Kind::BadSetting,
          out.size()};
  q.top = top_;
  q.bottom = bottom_;
  queries_.push_back(q);
}

void ConsoleFilter::OscColours(std::string_view s, size_t at, bool bell) {
  // "4;N;?" (any number of index and colour pairs), "10;?" and "11;?" (a "?" after them asks
  // for the next one too, as in xterm); colours given to be set are left alone.
  std::vector<std::string_view> items;
  for (size_t from = 0;;) {
    const size_t semi = s.find(';', from);
    items.push_back(s.substr(from, semi == std::string_view::npos ? semi : semi - from));
    if (semi == std::string_view::npos) break;
    from = semi + 1;
  }
  auto number = [](std::string_view v, int max) {
    if (v.empty() || v.size() > 3) return -1;
    int n = 0;
    for (char c : v) {
      if (c < '0' || c > '9') return -1;
      n = n * 10 + (c - '0');
    }
    return n <= max ? n : -1;
  };
  auto ask = [&](int colour) {
    Query q{Query::Kind::Colour, at};
    q.colour = colour;
    q.bell = bell;
    queries_.push_back(q);
  };
  const int ps = number(items[0], 999);
  if (ps == 4) {
    for (size_t k = 1; k + 1 < items.size(); k += 2)
      if (const int index = number(items[k], 255); index >= 0 && items[k + 1] == "?") ask(index);
  } else if (ps == 10 || ps == 11) {
    for (size_t k = 1; k < items.size() && ps + int(k) - 1 <= 11; ++k)
      if (items[k] == "?") ask(ps == 10 && k == 1 ? kForeground : kBackground);
  }
}

void ConsoleFilter::Clear() {
  leader_ = 0;
  count_ = 0;
  dropping_ = false;
  intermediateCount_ = 0;
}

}  // namespace cd
