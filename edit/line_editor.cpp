/*
 * Edits a line of characters around a mark that stays between 0 and the line's length. Apply hands
 * each edit to the LineEditor or, for Earlier and Later, to Recall, which swaps in whole lines
 * through SetLine. Recall's position is an index into the history, so Remember must not change
 * that history while a Recall is walking it.
 */
#include "edit/line_editor.h"

#include <algorithm>

#include "edit/utf8.h"

namespace cd {
namespace {

bool IsWordChar(char32_t c) {
  return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') ||
         c >= 0x80;
}

bool IsBlank(char32_t c) { return c == U' ' || c == U'\t'; }

char32_t Folded(char32_t c) { return c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c; }

}  // namespace

bool LineEditor::Type(char32_t ch) {
  if (overwrite_ && mark_ < line_.size()) {
    line_[mark_++] = ch;
    return true;
  }
  // Overwriting at the line's end comes here too, since there is no character to replace, and so
  // needs room.
  if (line_.size() >= max_) return false;
  line_.insert(line_.begin() + std::ptrdiff_t(mark_), ch);
  ++mark_;
  return true;
}

// From the end of "my-file.txt" (11) the first loop skips nothing and the second stops at 8, just
// after the dot.
void LineEditor::WordLeft() {
  while (mark_ > 0 && !IsWordChar(line_[mark_ - 1])) --mark_;
  while (mark_ > 0 && IsWordChar(line_[mark_ - 1])) --mark_;
}

void LineEditor::WordRight() {
  while (mark_ < line_.size() && !IsWordChar(line_[mark_])) ++mark_;
  while (mark_ < line_.size() && IsWordChar(line_[mark_])) ++mark_;
}

void LineEditor::Backspace() {
  if (mark_ == 0) return;
  line_.erase(--mark_, 1);
}

void LineEditor::Delete() {
  if (mark_ < line_.size()) line_.erase(mark_, 1);
}

void LineEditor::KillToStart() {
  line_.erase(0, mark_);
  mark_ = 0;
}

void LineEditor::KillWordBefore() {
  // In "cp a.txt" followed by two blanks, with the mark at 10, the blanks bring this to 8 and the
  // word to 3.
  size_t from = mark_;
  while (from > 0 && IsBlank(line_[from - 1])) --from;
  while (from > 0 && !IsBlank(line_[from - 1])) --from;
  line_.erase(from, mark_ - from);
  mark_ = from;
}

void LineEditor::SetLine(std::u32string line) {
  if (line.size() > max_) line.resize(max_);
  line_ = std::move(line);
  mark_ = line_.size();
}

bool LineEditor::ReplaceBeforeMark(size_t from, std::u32string_view text) {
  from = std::min(from, mark_);
  // The length after the swap: 5 characters with 2 replaced by 4 give 7. It is checked first, so a
  // refusal leaves line and mark as they were.
  if (line_.size() - (mark_ - from) + text.size() > max_) return false;
  line_.replace(from, mark_ - from, text);
  mark_ = from + text.size();
  return true;
}

std::optional<Edit> ControlEdit(char32_t c) {
  switch (c) {
    case U'\b':
    case 0x7F:
      return Edit::Backspace;
    case 0x01:
      return Edit::Home;
    case 0x05:
      return Edit::End;
    case 0x0B:
      return Edit::KillToEnd;
    case 0x15:
      return Edit::KillToStart;
    case 0x17:
      return Edit::KillWordBefore;
    default:
      return std::nullopt;
  }
}

bool Recall::Up(LineEditor& ed) {
  if (shown_ == 0) return false;
  // Only the step away from the typed line saves it; changes made to a recalled answer are dropped
  // at the next step.
  if (shown_ == history_.size()) typed_ = ed.Line();
  ed.SetLine(history_[--shown_]);
  return true;
}

bool Recall::Down(LineEditor& ed) {
  if (shown_ == history_.size()) return false;
  ++shown_;
  ed.SetLine(shown_ == history_.size() ? typed_ : history_[shown_]);
  return true;
}

bool Apply(LineEditor& ed, Recall& recall, Edit e) {
  switch (e) {
    case Edit::Left:
      ed.Left();
      break;
    case Edit::Right:
      ed.Right();
      break;
    case Edit::Home:
      ed.Home();
      break;
    case Edit::End:
      ed.End();
      break;
    case Edit::Delete:
      ed.Delete();
      break;
    case Edit::Backspace:
      ed.Backspace();
      break;
    case Edit::ToggleOverwrite:
      ed.ToggleOverwrite();
      break;
    case Edit::WordLeft:
      ed.WordLeft();
      break;
    case Edit::WordRight:
      ed.WordRight();
      break;
    case Edit::KillToEnd:
      ed.KillToEnd();
      break;
    case Edit::KillToStart:
      ed.KillToStart();
      break;
    case Edit::KillWordBefore:
      ed.KillWordBefore();
      break;
    case Edit::Earlier:
      return recall.Up(ed);
    case Edit::Later:
      return recall.Down(ed);
    case Edit::Clear:
      ed.SetLine({});
      break;
  }
  // An edit that changes nothing, such as Backspace at the start, counts as made too.
  return true;
}

void Remember(std::vector<std::u32string>& history, const std::u32string& line) {
  if (line.find_first_not_of(U" \t") == std::u32string::npos) return;
  if (!history.empty() && history.back() == line) return;
  history.push_back(line);
  if (history.size() > kMaxHistory) history.erase(history.begin());
}

std::u32string CommonStart(const std::vector<std::string>& candidates, bool ignoreCase) {
  if (candidates.empty()) return {};
  // Comparing characters, not bytes, keeps the shared part from ending inside one. "Report.txt"
  // and "report.md" share "Report." when case is ignored, and nothing otherwise.
  std::u32string common = DecodeUtf8(candidates[0]);
  for (size_t i = 1; i < candidates.size() && !common.empty(); ++i) {
    const std::u32string c = DecodeUtf8(candidates[i]);
    size_t n = 0;
    while (n < common.size() && n < c.size() &&
           (ignoreCase ? Folded(common[n]) == Folded(c[n]) : common[n] == c[n]))
      ++n;
    common.resize(n);
  }
  return common;
}

}  // namespace cd
