#pragma once
// The list a second Tab opens: a raised panel over the rows beside the answer, one name a row
// with a highlight, scrolled so that the highlight is always shown. It only holds and draws the
// rows; the answer decides what they are and what a key or a click does.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "machine/screen.h"

namespace cd {

struct ChooserRow {
  std::u32string name;    // as the list shows it
  std::u32string beside;  // at the row's right end (a key's ID), or empty
};

class Chooser {
 public:
  enum class Step { Up, Down, PageUp, PageDown, First, Last };

  // New rows (the list narrowed, or a folder opened): the highlight on the first.
  void SetRows(std::vector<ChooserRow> rows);
  const std::vector<ChooserRow>& Rows() const { return rows_; }
  size_t Highlighted() const { return highlight_; }
  void Highlight(size_t row);
  // A page is the rows the panel showed when last drawn.
  void Move(Step step);
  // `n` rows on (back when negative), stopping at either end.
  void MoveBy(long n);

  // Draws the panel below the answer's rows (`firstAnswerRow` to `lastAnswerRow`), or above them
  // when there is more room there; false, drawing nothing, when neither has room for a name.
  bool Draw(Screen& screen, int firstAnswerRow, int lastAnswerRow);
  // The row drawn at text cell (row, col), if a name is drawn there.
  std::optional<size_t> At(int row, int col) const;

 private:
  std::vector<ChooserRow> rows_;
  size_t highlight_ = 0;
  size_t first_ = 0;  // the row shown at the panel's top
  int top_ = 0;       // the screen row of the panel's upper edge
  int shown_ = 0;     // the rows it shows
};

}  // namespace cd
