/*
 * Draws graphics and text into one page kept as two parallel records: an attribute for each pixel
 * and a Cell for each text position. Box, line and pixel drawing change pixels alone, while text
 * changes both. Printing runs from the cursor rules through DrawCell to Paint, and a line end at
 * the bottom scrolls. Changes to pixels or palette raise version_, on which the blink cache also
 * depends.
 */
#include "machine/screen.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "machine/font.h"

namespace cd {

uint32_t EgaToRgb(int c) {
  // The hi bit adds two thirds and the lo bit one third, so both give 0xFF. Colour 20 has bits 2
  // and 4 set: red 0xAA, green 0x55, blue 0, or 0xAA5500.
  auto level = [c](int hi, int lo) { return ((c >> hi) & 1) * 0xAA + ((c >> lo) & 1) * 0x55; };
  uint32_t r = level(2, 5), g = level(1, 4), b = level(0, 3);
  return (r << 16) | (g << 8) | b;
}

Screen::Screen() : pixels_(kWidth * kHeight, 0), cells_(kCols * kRows) {}

void Screen::Reset() {
  palette_ = kStandardPalette;
  fg_ = 7;
  Clear();
}

void Screen::SetPaletteEntry(int attr, int egaColour) {
  palette_[attr & 15] = uint8_t(egaColour & 63);
  ++version_;
}

void Screen::Clear() {
  std::fill(pixels_.begin(), pixels_.end(), 0);
  std::fill(cells_.begin(), cells_.end(), Cell{});
  row_ = 1;
  col_ = 1;
  ++version_;
}

void Screen::SetPixel(int x, int y, int colour) {
  if (x < 0 || x >= kWidth || y < 0 || y >= kHeight) return;
  pixels_[y * kWidth + x] = uint8_t(colour > 15 ? 15 : colour);
  ++version_;
}

void Screen::FillBox(int x1, int y1, int x2, int y2, int colour) {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, kWidth - 1);
  y2 = std::min(y2, kHeight - 1);
  const uint8_t c = uint8_t(colour > 15 ? 15 : colour);
  for (int y = y1; y <= y2; ++y) std::memset(&pixels_[y * kWidth + x1], c, size_t(x2 - x1 + 1));
  ++version_;
}

void Screen::Line(int x1, int y1, int x2, int y2, int colour) {
  // Bresenham; both end points included.
  int dx = std::abs(x2 - x1), sx = x1 < x2 ? 1 : -1;
  int dy = -std::abs(y2 - y1), sy = y1 < y2 ? 1 : -1;
  // dy is held negative, so err weighs both axes. From (0, 0) to (4, 2) it starts at 4 - 2 = 2 and
  // the points are (0, 0), (1, 1), (2, 1), (3, 2), (4, 2).
  int err = dx + dy;
  for (;;) {
    SetPixel(x1, y1, colour);
    if (x1 == x2 && y1 == y2) break;
    int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x1 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y1 += sy;
    }
  }
}

void AddRenditions(uint8_t attrs, unsigned char rows[kCellH]) {
  if (attrs & kItalic) {
    // A slant of two pixels over the cell: the top third right, the bottom third left.
    for (int r = 0; r < 5; ++r) rows[r] = uint8_t(rows[r] >> 1);
    for (int r = 10; r < kCellH; ++r) rows[r] = uint8_t(rows[r] << 1);
  }
  // The bars come after the slant; drawn before it, the underline in row 12 would be shifted left
  // and lose its last pixel.
  if (attrs & kUnderline) rows[kUnderlineRow] = 0xFF;
  if (attrs & kStrike) rows[kStrikeRow] = 0xFF;
}

void CellGlyph(char32_t ch, uint8_t attrs, unsigned char rows[kCellH]) {
  std::memcpy(rows, font::Glyph(ch), kCellH);
  AddRenditions(attrs, rows);
}

bool Screen::HasBlinking() const {
  // The scan is repeated only after a change. The cached version starts at 0 and version_ at 1, so
  // the first call scans.
  if (blinkVersion_ != version_) {
    blinkVersion_ = version_;
    blinking_ = std::any_of(cells_.begin(), cells_.end(),
                            [](const Cell& c) { return c.ch > U' ' && (c.attrs & kBlink); });
  }
  return blinking_;
}

// Does no range check itself: its callers have checked row and col.
void Screen::Paint(int row, int col, const unsigned char* g, int fg, int bg) {
  const int x0 = (col - 1) * kCellW, y0 = (row - 1) * kCellH;
  for (int r = 0; r < kCellH; ++r) {
    uint8_t* p = &pixels_[(y0 + r) * kWidth + x0];
    for (int b = 0; b < kCellW; ++b) p[b] = uint8_t((g[r] & (0x80 >> b)) ? fg : bg);
  }
  ++version_;
}

void Screen::DrawCell(int row, int col, char32_t ch, int fg, int bg, uint8_t attrs) {
  if (row < 1 || row > kRows || col < 1 || col > kCols) return;
  unsigned char g[kCellH];
  CellGlyph(ch, attrs, g);
  Paint(row, col, g, fg, bg);
  cells_[(row - 1) * kCols + (col - 1)] = Cell{ch, uint8_t(fg), uint8_t(bg), attrs};
}

void Screen::DrawWideHalf(int row, int col, char32_t ch, bool right, int fg, int bg,
                          uint8_t attrs) {
  if (row < 1 || row > kRows || col < 1 || col > kCols) return;
  unsigned char g[kCellH];
  std::memcpy(g, font::WideHalf(ch, right), kCellH);
  AddRenditions(attrs, g);
  Paint(row, col, g, fg, bg);
  cells_[(row - 1) * kCols + (col - 1)] =
      Cell{right ? kRightHalf : ch, uint8_t(fg), uint8_t(bg), attrs};
}

void Screen::ClearCell(int row, int col, int bg) {
  if (row < 1 || row > kRows || col < 1 || col > kCols) return;
  const int x0 = (col - 1) * kCellW, y0 = (row - 1) * kCellH;
  for (int r = 0; r < kCellH; ++r) std::memset(&pixels_[(y0 + r) * kWidth + x0], bg, kCellW);
  cells_[(row - 1) * kCols + (col - 1)] = Cell{};
  ++version_;
}

void Screen::MoveBlock(int dstRow, int dstCol, int srcRow, int srcCol, int rows, int cols) {
  if (rows <= 0 || cols <= 0) return;
  if (std::min(dstRow, srcRow) < 1 || std::max(dstRow, srcRow) + rows - 1 > kRows ||
      std::min(dstCol, srcCol) < 1 || std::max(dstCol, srcCol) + cols - 1 > kCols)
    return;
  // Row by row, in the order that keeps an overlapping source intact.
  const bool up = dstRow <= srcRow;
  for (int k = 0; k < rows; ++k) {
    // Rows 2-4 moved to 3-5 go last row first: 4 to 5, 3 to 4, 2 to 3. From the top, row 3 would
    // be overwritten before it was read. Sideways overlap is left to memmove.
    const int i = up ? k : rows - 1 - k;
    const int from = srcRow + i - 1, to = dstRow + i - 1;
    for (int y = 0; y < kCellH; ++y)
      std::memmove(&pixels_[(to * kCellH + y) * kWidth + (dstCol - 1) * kCellW],
                   &pixels_[(from * kCellH + y) * kWidth + (srcCol - 1) * kCellW],
                   size_t(cols) * kCellW);
    std::memmove(&cells_[to * kCols + dstCol - 1], &cells_[from * kCols + srcCol - 1],
                 sizeof(Cell) * size_t(cols));
  }
  ++version_;
}

void Screen::ScrollTextArea() {
  // Rows 2-24 move up one text row, graphics included; row 24 is cleared; row 25 stays.
  const size_t rowBytes = size_t(kWidth) * kCellH;
  std::memmove(&pixels_[0], &pixels_[rowBytes], rowBytes * (kTextAreaRows - 1));
  std::memset(&pixels_[rowBytes * (kTextAreaRows - 1)], 0, rowBytes);
  std::move(cells_.begin() + kCols, cells_.begin() + kCols * kTextAreaRows, cells_.begin());
  std::fill(cells_.begin() + kCols * (kTextAreaRows - 1), cells_.begin() + kCols * kTextAreaRows,
            Cell{});
  ++version_;
}

void Screen::Restore(const Screen& earlier) {
  // Worked out before the assignment overwrites version_. With 40 here and 25 in the copy the
  // result is 41, above both, so the blink cache is worked out again and a device comparing
  // versions sees a change.
  const uint64_t version = std::max(version_, earlier.version_) + 1;
  *this = earlier;
  version_ = version;
}

void Screen::LineEnd() {
  // Row 25 counts as well: a line end there scrolls and puts the cursor on row 24.
  if (row_ >= kTextAreaRows) {
    ScrollTextArea();
    row_ = kTextAreaRows;
  } else {
    ++row_;
  }
  col_ = 1;
}

void Screen::PutChar(char32_t ch) {
  // The wrap waits for the next character, so filling row 24 to column 80 does not scroll yet.
  if (col_ > kCols) LineEnd();
  DrawCell(row_, col_, ch, fg_, 0);
  ++col_;
}

// At column 71 ten cells remain, so ten characters stay and eleven start a new row. At column 1 a
// new row would gain nothing, and text beyond 80 wraps in PutChar.
void Screen::Print(std::u32string_view text, bool lineEnd) {
  // A text that fits on a row is not split over two.
  if (int(text.size()) > kCols + 1 - col_ && col_ != 1) LineEnd();
  for (char32_t ch : text) PutChar(ch);
  if (lineEnd) LineEnd();
}

void Screen::PrintUtf8(std::string_view text, bool lineEnd) { Print(DecodeUtf8(text), lineEnd); }

std::string Screen::TextDump() const {
  std::string out;
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      char32_t ch = CellAt(r, c).ch;
      // The character was already written from its left cell.
      if (ch == kRightHalf) continue;
      AppendUtf8(out, ch == 0 || ch < 32 ? U' ' : ch);
    }
    out += '\n';
  }
  return out;
}

}  // namespace cd
