#pragma once
// The line being typed as an answer: its characters, the typing mark, overwrite, and the edits
// the keys make. Nothing here draws or reads keys; the machine does both.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace cd {

class LineEditor {
 public:
  explicit LineEditor(size_t maxChars) : max_(maxChars) {}

  const std::u32string& Line() const { return line_; }
  size_t Mark() const { return mark_; }
  bool Overwrite() const { return overwrite_; }

  // False when the line is full and the character does not fit (overwriting at the end of a
  // full line does not fit either).
  bool Type(char32_t ch);
  void Left() { mark_ -= mark_ > 0; }
  void Right() { mark_ += mark_ < line_.size(); }
  void Home() { mark_ = 0; }
  void End() { mark_ = line_.size(); }
  // To the start of this or the previous word, to the end of this or the next; a word is a run
  // of letters and digits, so that a file name's parts are words of their own.
  void WordLeft();
  void WordRight();
  void Backspace();
  void Delete();
  void KillToEnd() { line_.erase(mark_); }
  void KillToStart();
  // The blank-separated word before the mark, with the blanks after it.
  void KillWordBefore();
  void ToggleOverwrite() { overwrite_ = !overwrite_; }
  // A whole new line (from history), the mark at its end, cut to what fits.
  void SetLine(std::u32string line);
  // Replaces the characters from `from` to the mark (a completion), the mark after them; false
  // when the result would not fit.
  bool ReplaceBeforeMark(size_t from, std::u32string_view text);

 private:
  size_t max_;
  std::u32string line_;
  size_t mark_ = 0;
  bool overwrite_ = false;
};

// What Tab can offer for the text typed before the mark.
struct Completion {
  std::vector<std::string> candidates;  // whole replacements of the typed text (UTF-8)
  bool ignoreCase = false;              // matched without regard to case (user ids)
  size_t shownFrom = 0;                 // bytes of every candidate the list leaves out
  // What the list shows for each candidate, where that is not the candidate itself (a user id
  // offered as its key's ID); empty when each is shown as it is.
  std::vector<std::string> shown;
};

// The longest start all candidates share (ASCII letters compared without case when asked), in
// the first candidate's spelling.
std::u32string CommonStart(const std::vector<std::string>& candidates, bool ignoreCase);

}  // namespace cd
