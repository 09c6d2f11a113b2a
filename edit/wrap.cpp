#include "edit/wrap.h"

#include "edit/utf8.h"

namespace cd {
namespace {

bool Continuation(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

// The bytes of the first character of s (not empty), as the rules count characters.
size_t CharBytes(std::string_view s, const WrapRules& rules) {
  if (rules.count == WrapRules::Count::Characters) return FirstUtf8(s).size;
  size_t next = 1;
  while (next < s.size() && Continuation(s[next])) ++next;
  return next;
}

size_t Columns(std::string_view s, const WrapRules& rules) {
  if (rules.count == WrapRules::Count::Characters) return CountUtf8(s);
  size_t n = 0;
  for (char c : s)
    if (!Continuation(c)) ++n;
  return n;
}

// The bytes of word that fit in cols columns; at least one character, so that cutting always
// moves on.
size_t FitBytes(std::string_view word, size_t cols, const WrapRules& rules) {
  size_t bytes = 0, used = 0;
  while (bytes < word.size()) {
    if (used + 1 > cols && used > 0) break;
    bytes += CharBytes(word.substr(bytes), rules);
    ++used;
  }
  return bytes;
}

struct Piece {
  std::string_view gap, word;  // the blanks before a word, and the word
};

// The length of the whole mark that starts at pos of line, or 0.
size_t WholeMarkAt(std::string_view line, size_t pos, const WrapRules& rules) {
  for (std::string_view mark : rules.wholeMarks)
    if (line.substr(pos, mark.size()) == mark) return mark.size();
  return 0;
}

// The words of line after its lead blanks, each with the blanks before it. Without a margin
// the lead blanks begin the first word. Blanks at the very end stay with the last word, or make
// a last piece of their own with no word.
std::vector<Piece> Pieces(std::string_view line, size_t lead, const WrapRules& rules) {
  std::vector<Piece> pieces;
  size_t pos = lead;
  while (pos < line.size()) {
    const size_t start = pos;
    const bool glued = pieces.empty() && !rules.margin;
    while (!glued && pos < line.size() && line[pos] == ' ') ++pos;
    const size_t wordStart = pos;
    while (glued && pos < line.size() && line[pos] == ' ') ++pos;
    pos += WholeMarkAt(line, pos, rules);
    while (pos < line.size() && line[pos] != ' ') ++pos;
    if (wordStart == pos) {
      if (!rules.endBlanksStay)
        pieces.push_back({line.substr(start), ""});
      else if (pieces.empty())
        pieces.push_back({"", line.substr(start)});
      else
        pieces.back().word = {pieces.back().word.data(), line.data() + line.size()};
      break;
    }
    pieces.push_back(
        {line.substr(start, wordStart - start), line.substr(wordStart, pos - wordStart)});
  }
  return pieces;
}

// The pieces laid out on rows of width, the first starting with lead blanks, the others with
// hang.
std::vector<std::string> LayOut(const std::vector<Piece>& pieces, size_t lead, size_t hang,
                                size_t width, const WrapRules& rules) {
  std::vector<std::string> rows;
  std::string current(lead < width ? lead : 0, ' ');
  size_t used = current.size();
  bool empty = true;  // no word on the current row yet
  auto breakRow = [&]() {
    // A cut mark or prompt leaves no blank at a row's end; without a margin, the blanks a cut
    // leaves there were the line's lead and stay.
    while (rules.margin && !current.empty() && current.back() == ' ' && !empty) current.pop_back();
    rows.push_back(std::move(current));
    current.assign(hang, ' ');
    used = hang;
    empty = true;
  };
  for (const auto& p : pieces) {
    if (p.word.empty()) {
      // Blanks at the end that do not stay with the last word: kept only if they all fit.
      if (used + Columns(p.gap, rules) <= width) current += p.gap;
      break;
    }
    std::string_view word = p.word;
    size_t w = Columns(word, rules);
    size_t gap = empty ? 0 : Columns(p.gap, rules);
    if (!empty && used + gap + w > width) {
      breakRow();
      gap = 0;
    }
    if (!empty) {
      current += p.gap;
      used += gap;
    }
    // A word longer than the room left on an empty row is cut where the row ends.
    while (used + w > width) {
      size_t room = width > used ? width - used : 1;
      size_t cut = FitBytes(word, room, rules);
      current += word.substr(0, cut);
      word.remove_prefix(cut);
      empty = false;
      breakRow();
      w = Columns(word, rules);
    }
    current += word;
    used += w;
    empty = false;
  }
  rows.push_back(std::move(current));
  return rows;
}

}  // namespace

std::vector<std::string> WrapRows(std::string_view line, size_t width, const WrapRules& rules) {
  if (width == 0 || Columns(line, rules) <= width) return {std::string(line)};
  size_t lead = 0;
  if (rules.margin)
    while (lead < line.size() && line[lead] == ' ') ++lead;
  size_t hang = rules.margin ? rules.hang.value_or(lead) : 0;
  if (hang * 2 > width) hang = 0;
  return LayOut(Pieces(line, lead, rules), lead, hang, width, rules);
}

std::string WrapLines(std::string_view text, size_t width, const WrapRules& rules) {
  std::string out;
  for (size_t start = 0;;) {
    size_t nl = text.find('\n', start);
    const auto rows =
        WrapRows(text.substr(start, nl == std::string_view::npos ? nl : nl - start), width, rules);
    for (size_t i = 0; i < rows.size(); ++i) out += (i ? "\n" : "") + rows[i];
    if (nl == std::string_view::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

}  // namespace cd
