// The one word wrap under both programs' rules: each rule's effect, and each program's rows
// byte for byte as its own wrap gave them before the two became one (kept below as they were).
#include "edit/wrap.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "edit/utf8.h"

namespace cd {
namespace {

// ---- our pgp's wrap, as it was
size_t DisplayWidth(const std::string& text);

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

size_t DisplayWidth(const std::string& text) {
  size_t n = 0;
  for (char c : text)
    if (!Continuation(c)) ++n;
  return n;
}

std::string OldListingWrap(const std::string& text, size_t width, std::optional<size_t> indent) {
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

// ---- the shell's message rows, as they were
std::vector<std::string> OldMessageRows(std::string_view text, size_t width) {
  std::vector<std::string> rows;
  if (width == 0) return {std::string(text)};
  while (CountUtf8(text) > width) {
    // Byte offsets of the first width + 1 characters: the row, and the character just after it.
    size_t end = 0, chars = 0, lastBlank = std::string_view::npos;
    while (end < text.size() && chars <= width) {
      if (text[end] == ' ') lastBlank = end;
      end += FirstUtf8(text.substr(end)).size;
      ++chars;
    }
    if (lastBlank != std::string_view::npos && lastBlank > 0) {
      size_t cut = lastBlank;
      while (cut > 0 && text[cut - 1] == ' ') --cut;
      if (cut > 0) {
        rows.emplace_back(text.substr(0, cut));
        text.remove_prefix(lastBlank + 1);
        while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
        continue;
      }
    }
    // No blank to break at: the word fills the row.
    size_t cut = 0;
    for (size_t n = 0; n < width; ++n) cut += FirstUtf8(text.substr(cut)).size;
    rows.emplace_back(text.substr(0, cut));
    text.remove_prefix(cut);
  }
  if (!text.empty() || rows.empty()) rows.emplace_back(text);
  return rows;
}

// ---- the rules each program wraps by now
WrapRules ListingRules(std::optional<size_t> hang) {
  WrapRules rules;
  rules.hang = hang;
  rules.wholeMarks = {"*** KEY REVOKED ***"};
  return rules;
}
const WrapRules kMessageRules = [] {
  WrapRules rules;
  rules.count = WrapRules::Count::Characters;
  rules.margin = false;
  rules.endBlanksStay = false;
  return rules;
}();

TEST(WrapRules, EachRuleAsItSays) {
  WrapRules noMarks = ListingRules(std::nullopt);
  noMarks.wholeMarks.clear();
  struct Case {
    const char* name;
    const WrapRules& rules;
    std::string line;
    size_t width;
    std::vector<std::string> rows;
  };
  const WrapRules listing = ListingRules(std::nullopt), column = ListingRules(4);
  const Case cases[] = {
      {"a margin hangs", listing, "  aa bb cc", 6, {"  aa", "  bb", "  cc"}},
      {"a given hang", column, "aa bb cc dd", 9, {"aa bb cc", "    dd"}},
      {"a hang over half the row is dropped", column, "aa bb cc dd", 7, {"aa bb", "cc dd"}},
      {"no margin: the lead is the first word's",
       kMessageRules,
       "  aa bb cc",
       6,
       {"  aa", "bb cc"}},
      {"a lead wider than a row is cut as a word", kMessageRules, "      ab", 4, {"    ", "  ab"}},
      {"end blanks stay with the word", listing, "aaa bbb   ", 7, {"aaa", "bbb   "}},
      {"end blanks kept only when they fit", kMessageRules, "aaa bbb   ", 7, {"aaa bbb"}},
      {"end blanks that fit", kMessageRules, "aaaa bbbb cc  ", 9, {"aaaa bbbb", "cc  "}},
      {"a mark is one word", listing, "x *** KEY REVOKED ***", 20, {"x", "*** KEY REVOKED ***"}},
      {"without the mark it breaks",
       noMarks,
       "x *** KEY REVOKED ***",
       20,
       {"x *** KEY REVOKED", "***"}},
      // A stray continuation byte takes no column on a terminal, one U+FFFD in the decoder.
      {"lead bytes", listing, "ab\x80\x80 cd", 4, {"ab\x80\x80", "cd"}},
      {"characters", kMessageRules, "ab\x80\x80 cd", 4, {"ab\x80\x80", "cd"}},
      {"characters cut",
       kMessageRules,
       "\x80\x80\x80\x80\x80",
       2,
       {"\x80\x80", "\x80\x80", "\x80"}},
      {"width 0 leaves the line", kMessageRules, "aa bb", 0, {"aa bb"}},
  };
  for (const auto& c : cases) EXPECT_EQ(WrapRows(c.line, c.width, c.rules), c.rows) << c.name;
}

// Lines made of the pieces where the two wraps differed: blanks alone and in runs, UTF-8 whole
// and broken, the revoked mark, long words, a newline.
std::string RandomLine(std::mt19937& rng) {
  static const char* const kParts[] = {"a",   "bc",       "defghij", " ",    "  ",
                                       "   ", "\xc3\xa9", "\x80",    "\xc3", "*** KEY REVOKED ***",
                                       "\n",  "x"};
  std::uniform_int_distribution<size_t> part(0, std::size(kParts) - 1), count(0, 12);
  std::string line;
  for (size_t n = count(rng); n > 0; --n) line += kParts[part(rng)];
  return line;
}

TEST(WrapRules, EachProgramsRowsAreAsBefore) {
  std::mt19937 rng(20270104);
  int differed = 0;  // lines the two old wraps broke differently: the rules are what tells them
  for (int i = 0; i < 20000; ++i) {
    const std::string line = RandomLine(rng);
    const size_t width = static_cast<size_t>(i % 14);
    const std::optional<size_t> hang =
        i % 3 == 0 ? std::optional<size_t>(static_cast<size_t>(i % 7)) : std::nullopt;
    ASSERT_EQ(WrapLines(line, width, ListingRules(hang)), OldListingWrap(line, width, hang))
        << "[" << line << "] width " << width;
    ASSERT_EQ(WrapRows(line, width, kMessageRules), OldMessageRows(line, width))
        << "[" << line << "] width " << width;
    std::string joined;
    for (const auto& row : OldMessageRows(line, width))
      joined += (joined.empty() ? "" : "\n") + row;
    if (joined != OldListingWrap(line, width, hang)) ++differed;
  }
  EXPECT_GT(differed, 2000);
}

}  // namespace
}  // namespace cd
