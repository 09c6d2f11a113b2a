#include "pgp/system/wrap.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <string_view>
#include <vector>

namespace pgp {
namespace {

bool Continuation(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

// The bytes of word that fit in cols columns, never ending inside a UTF-8 sequence; at least one
// character so that cutting always moves on.
size_t FitBytes(const std::string& word, size_t cols) {
  size_t bytes = 0, used = 0;
  while (bytes < word.size()) {
    size_t next = bytes + 1;
    while (next < word.size() && Continuation(word[next])) ++next;
    if (used + 1 > cols && used > 0) break;
    bytes = next;
    ++used;
  }
  return bytes;
}

struct Piece {
  std::string gap, word;  // the blanks before a word, and the word
};

// Marks of a key listing that read as one: broken at their blanks they no longer stand out.
constexpr std::string_view kWholeMarks[] = {"*** KEY REVOKED ***"};

// The length of the mark that starts at pos of line, or 0.
size_t WholeMarkAt(const std::string& line, size_t pos) {
  for (std::string_view mark : kWholeMarks)
    if (line.compare(pos, mark.size(), mark) == 0) return mark.size();
  return 0;
}

// The words of line after its lead blanks, each with the blanks before it.
std::vector<Piece> Pieces(const std::string& line, size_t lead) {
  std::vector<Piece> pieces;
  size_t pos = lead;
  while (pos < line.size()) {
    size_t start = pos;
    while (pos < line.size() && line[pos] == ' ') ++pos;
    size_t wordStart = pos;
    pos += WholeMarkAt(line, pos);
    while (pos < line.size() && line[pos] != ' ') ++pos;
    if (wordStart == pos) {
      // Blanks at the very end belong to the last word: a prompt keeps its space.
      if (pieces.empty())
        pieces.push_back({"", line.substr(start)});
      else
        pieces.back().word += line.substr(start);
      break;
    }
    pieces.push_back(
        {line.substr(start, wordStart - start), line.substr(wordStart, pos - wordStart)});
  }
  return pieces;
}

// The pieces laid out on lines of width, the first starting with lead blanks, the others with
// hang.
void LayOut(const std::vector<Piece>& pieces, size_t lead, size_t hang, size_t width,
            std::string& out) {
  std::string current(lead < width ? lead : 0, ' ');
  size_t used = current.size();
  bool empty = true;  // no word on the current line yet
  auto breakLine = [&]() {
    while (!current.empty() && current.back() == ' ' && !empty) current.pop_back();
    out += current;
    out += '\n';
    current.assign(hang, ' ');
    used = hang;
    empty = true;
  };
  for (const auto& p : pieces) {
    std::string word = p.word;
    size_t w = DisplayWidth(word);
    size_t gap = empty ? 0 : DisplayWidth(p.gap);
    if (!empty && used + gap + w > width) {
      breakLine();
      gap = 0;
    }
    if (!empty) {
      current += p.gap;
      used += gap;
    }
    // A word longer than the room left on an empty line is cut where the line ends.
    while (used + w > width) {
      size_t room = width > used ? width - used : 1;
      size_t cut = FitBytes(word, room);
      current += word.substr(0, cut);
      word.erase(0, cut);
      empty = false;
      breakLine();
      w = DisplayWidth(word);
    }
    current += word;
    used += w;
    empty = false;
  }
  out += current;
}

void WrapLine(const std::string& line, size_t width, std::optional<size_t> indent,
              std::string& out) {
  if (DisplayWidth(line) <= width) {
    out += line;
    return;
  }
  size_t lead = 0;
  while (lead < line.size() && line[lead] == ' ') ++lead;
  size_t hang = indent.value_or(lead);
  if (hang * 2 > width) hang = 0;
  LayOut(Pieces(line, lead), lead, hang, width, out);
}

}  // namespace

size_t TerminalColumns(int fd) {
  if (!isatty(fd)) return 0;
  struct winsize ws;
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
}

size_t DisplayWidth(const std::string& text) {
  size_t n = 0;
  for (char c : text)
    if (!Continuation(c)) ++n;
  return n;
}

std::string WrapWords(const std::string& text, size_t width, std::optional<size_t> indent) {
  if (width == 0) return text;
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    WrapLine(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start), width,
             indent, out);
    if (nl == std::string::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

std::string WrapFor(int fd, const std::string& text) {
  return WrapWords(text, TerminalColumns(fd));
}

}  // namespace pgp
