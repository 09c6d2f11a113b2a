// What the control sequences that reach the emulator do besides: the state the filter keeps
// beside the library (character sets, origin mode, margins, the cursor's visibility, dim and
// concealed text), the marks it gives the library in place of what the library lacks, and the
// questions it takes out to answer itself.
#include <algorithm>
#include <string>

#include "command/console_filter.h"

namespace cd {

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
  if (final == 'p' && leader_ == 0 && intermediateCount_ == 1 && intermediates_[0] == '!') {
    // DECSTR. The library's soft reset sets back what ResetModes does, but not its pen nor its
    // character sets: the console sets those back just after it (see Query::Kind::SoftReset).
    ResetModes();
    out += "\x1b[!p";
    return queries_.push_back({Query::Kind::SoftReset, out.size()});
  }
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

}  // namespace cd
