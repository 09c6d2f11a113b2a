#include "machine/chooser.h"

#include <algorithm>

namespace cd {
namespace {

constexpr int kFirstCol = 3, kLastCol = 78;  // inside the panel's 3-D edges
constexpr int kNameEnd = kLastCol - 2;       // the last column leaves room for the scroll mark

// Raised as the buttons are: highlight, shadow, face and the two 45-degree joins; `rows` rows
// of names between an edge row above and below.
void DrawPanel(Screen& s, int top, int rows) {
  const int x1 = 4, x2 = kWidth - 5, y1 = (top - 1) * kCellH + 7,
            y2 = (top + rows + 1) * kCellH - 8;
  s.FillBox(x1, y1, x2, y2, 15);
  s.FillBox(x1 + 5, y1 + 5, x2, y2, 8);
  s.FillBox(x1 + 5, y1 + 5, x2 - 5, y2 - 5, 7);
  for (int k = 0; k <= 5; ++k) {
    s.Line(x1 + k, y2, x1 + 5, y2 - 5 + k, 8);
    s.Line(x2 - 5 + k, y1 + 5, x2, y1 + k, 8);
  }
}

// One row of names: the name from the left, what goes beside it ending at the right, cut so
// that two blanks stay between them; the highlighted row in the screen's colours swapped.
void DrawRow(Screen& s, int row, const ChooserRow& r, bool lit) {
  const int fg = lit ? 0 : s.Foreground(), bg = lit ? s.Foreground() : 0;
  const int width = kNameEnd - kFirstCol + 1;
  const int besideWidth = std::min<int>(int(r.beside.size()), width / 2);
  const int nameWidth = width - (besideWidth ? besideWidth + 2 : 0);
  std::u32string line(size_t(width), U' ');
  std::copy_n(r.name.begin(), std::min<size_t>(r.name.size(), size_t(nameWidth)), line.begin());
  std::copy_n(r.beside.begin(), size_t(besideWidth), line.end() - besideWidth);
  for (int k = 0; k < width; ++k) s.DrawCell(row, kFirstCol + k, line[size_t(k)], fg, bg);
}

}  // namespace

void Chooser::SetRows(std::vector<ChooserRow> rows) {
  rows_ = std::move(rows);
  highlight_ = first_ = 0;
}

void Chooser::Highlight(size_t row) {
  if (row < rows_.size()) highlight_ = row;
}

void Chooser::MoveBy(long n) {
  if (rows_.empty()) return;
  const long last = long(rows_.size()) - 1;
  highlight_ = size_t(std::clamp(long(highlight_) + n, 0L, last));
}

void Chooser::Move(Step step) {
  const long page = std::max(1, shown_);
  switch (step) {
    case Step::Up:
      return MoveBy(-1);
    case Step::Down:
      return MoveBy(1);
    case Step::PageUp:
      return MoveBy(-page);
    case Step::PageDown:
      return MoveBy(page);
    case Step::First:
      return MoveBy(-long(rows_.size()));
    case Step::Last:
      return MoveBy(long(rows_.size()));
  }
}

bool Chooser::Draw(Screen& screen, int firstAnswerRow, int lastAnswerRow) {
  const int below = kTextAreaRows - lastAnswerRow, above = std::max(1, firstAnswerRow) - 1;
  const int room = std::max(below, above) - 2;  // a row of edge above and below the names
  if (room < 1) return false;
  shown_ = int(std::min<size_t>(std::max<size_t>(rows_.size(), 1), size_t(room)));
  top_ = below >= above ? lastAnswerRow + 1 : firstAnswerRow - shown_ - 2;
  // The highlight stays in sight: the list scrolls only as far as it must.
  if (highlight_ < first_) first_ = highlight_;
  if (highlight_ >= first_ + size_t(shown_)) first_ = highlight_ + 1 - size_t(shown_);
  first_ = std::min(first_, rows_.size() > size_t(shown_) ? rows_.size() - size_t(shown_) : 0);

  DrawPanel(screen, top_, shown_);
  for (int i = 0; i < shown_ && first_ + size_t(i) < rows_.size(); ++i)
    DrawRow(screen, top_ + 1 + i, rows_[first_ + size_t(i)], first_ + size_t(i) == highlight_);
  // Marks at the right end say that there is more above or below.
  if (first_ > 0) screen.DrawCell(top_ + 1, kLastCol, U'\u2191', screen.Foreground(), 0);
  if (first_ + size_t(shown_) < rows_.size())
    screen.DrawCell(top_ + shown_, kLastCol, U'\u2193', screen.Foreground(), 0);
  return true;
}

std::optional<size_t> Chooser::At(int row, int col) const {
  if (shown_ == 0 || col < kFirstCol || col > kLastCol) return std::nullopt;
  if (row <= top_ || row > top_ + shown_) return std::nullopt;
  const size_t i = first_ + size_t(row - top_ - 1);
  if (i >= rows_.size()) return std::nullopt;
  return i;
}

}  // namespace cd
