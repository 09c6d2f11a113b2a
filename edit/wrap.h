// Text broken between words to fit a width, one way for both programs: the shell's messages on
// the run screen and our pgp's lines on its terminal. The rules say where the two differ.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cd {

struct WrapRules {
  // How a row's width is counted: each character as the decoder reads it (a broken sequence is
  // one U+FFFD), or each byte that is no UTF-8 continuation byte, as a terminal shows ours.
  enum class Count { Characters, LeadBytes } count = Count::LeadBytes;
  // A line's leading blanks: kept as a margin, with continuation rows starting hang blanks in
  // (by default as many as the margin, none when that leaves less than half the width); or, with
  // margin false, they are part of the first word and continuation rows start at once.
  bool margin = true;
  std::optional<size_t> hang;
  // Blanks at a line's end: they stay with its last word (a prompt's blank), or, when false,
  // they are kept only if they all fit on the last row.
  bool endBlanksStay = true;
  // Runs that read as one word and are never broken at their blanks.
  std::vector<std::string_view> wholeMarks;
};

// One line (a newline is an ordinary character here) as rows of at most width columns, each
// break at blanks, which are dropped; a word longer than a row is cut where the row ends, never
// inside a UTF-8 sequence. A line that fits, and any line for width 0, is one row as it is.
std::vector<std::string> WrapRows(std::string_view line, size_t width, const WrapRules& rules);

// Every line of text wrapped so, the rows joined by newlines.
std::string WrapLines(std::string_view text, size_t width, const WrapRules& rules);

}  // namespace cd
