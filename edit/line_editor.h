#pragma once
// The line being typed as an answer: its characters, the typing mark, overwrite, the edits the
// keys make and the earlier answers Up and Down bring back. The menu shell's answers and our
// pgp's own questions both edit with it; nothing here draws or reads keys, each program does both.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cd {

constexpr size_t kMaxAnswer = 255;  // characters an answer holds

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

// The edits of the keys that type nothing, whichever keyboard or terminal they came from.
enum class Edit {
  Left,
  Right,
  Home,
  End,
  Delete,
  Backspace,
  ToggleOverwrite,
  WordLeft,
  WordRight,
  KillToEnd,
  KillToStart,
  KillWordBefore,
  Earlier,  // Up: the answer before the one shown
  Later,    // Down
  Clear,    // Esc: the whole line typed so far
};

// The edit a control character makes in every answer: Backspace (BS or DEL), Ctrl+A, Ctrl+E,
// Ctrl+K, Ctrl+U and Ctrl+W.
std::optional<Edit> ControlEdit(char32_t c);

// Characters that never become part of an answer: C0 controls, DEL and C1 controls.
inline bool IsControl(char32_t c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0); }

constexpr size_t kMaxHistory = 100;  // answers kept per kind of question

// Up and Down through the earlier answers to a kind of question, keeping the line being typed
// while an earlier one is shown.
class Recall {
 public:
  explicit Recall(const std::vector<std::u32string>& history)
      : history_(history), shown_(history.size()) {}
  // False when there is no earlier (later) answer to show.
  bool Up(LineEditor& ed);
  bool Down(LineEditor& ed);

 private:
  const std::vector<std::u32string>& history_;
  size_t shown_;          // the history entry shown; size(): the line typed
  std::u32string typed_;  // that line, while an earlier one is shown
};

// Makes edit `e`; false when Up or Down have nothing more to show.
bool Apply(LineEditor& ed, Recall& recall, Edit e);

// Keeps only lines with something in them, and not the same one twice in a row; at most
// kMaxHistory, the oldest going first.
void Remember(std::vector<std::u32string>& history, const std::u32string& line);

// What Tab can offer for the text typed before the mark.
struct Completion {
  std::vector<std::string> candidates;  // whole replacements of the typed text (UTF-8)
  bool ignoreCase = false;              // matched without regard to case (user ids)
  size_t shownFrom = 0;                 // bytes of every candidate the list leaves out
  // What the list shows for each candidate, where that is not the candidate itself (a user id
  // offered as its key's ID); empty when each is shown as it is.
  std::vector<std::string> shown;
  // What the list of candidates shows beside each (a user id's key ID); empty for none.
  std::vector<std::string> beside;
};

// The longest start all candidates share (ASCII letters compared without case when asked), in
// the first candidate's spelling.
std::u32string CommonStart(const std::vector<std::string>& candidates, bool ignoreCase);

}  // namespace cd
