#pragma once
// The screen machine: one 640 x 350 page of attributes seen through a 16-entry EGA palette, with
// an 80 x 25 grid of 8 x 14 text cells over it. It knows nothing of any display device.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "edit/utf8.h"

namespace cd {

constexpr int kWidth = 640;
constexpr int kHeight = 350;
constexpr int kCols = 80;
constexpr int kRows = 25;
constexpr int kCellW = 8;
constexpr int kCellH = 14;
constexpr int kTextAreaRows = 24;  // rows 1 to 24 scroll; row 25 never does

// The right cell of a character of two columns holds kRightHalf in place of a character; the
// character is in the cell before it. (Beyond Unicode, so never a character of its own.)
constexpr char32_t kRightHalf = 0x110000;
// How a cell's character is drawn besides its colours, as bits of Cell::attrs. The colour
// text mode had none of these; each takes a form its hardware had or could have had: the
// monochrome adapter's underline scan line, attribute bit 7's blinking, a slant and a bar
// through the middle drawn into the glyph.
enum CellAttr : uint8_t {
  kUnderline = 1,  // the glyph's scan line 12 lit
  kBlink = 2,      // the glyph shown and hidden by turns (by the display, not in the pixels)
  kItalic = 4,     // the top rows moved right by a pixel, the bottom ones left
  kStrike = 8,     // scan line 6 lit
};

// What was last printed into a text cell; ch == 0 means nothing was.
struct Cell {
  char32_t ch = 0;
  uint8_t fg = 0;
  uint8_t bg = 0;
  uint8_t attrs = 0;  // CellAttr bits
};

// The 14 rows of `ch`'s glyph as a cell with `attrs` draws it (bit 7 the leftmost pixel).
void CellGlyph(char32_t ch, uint8_t attrs, unsigned char rows[kCellH]);
// Draws `attrs`'s underline, bar and slant into glyph rows already there.
void AddRenditions(uint8_t attrs, unsigned char rows[kCellH]);
// Where the underline and the strike bar go.
constexpr int kUnderlineRow = 12;
constexpr int kStrikeRow = 6;

// Six-bit EGA colour: bits 0-2 blue, green, red at two thirds; bits 3-5 the same at one third.
uint32_t EgaToRgb(int egaColour);

// The standard EGA palette.
constexpr std::array<uint8_t, 16> kStandardPalette = {0,  1,  2,  3,  4,  5,  20, 7,
                                                      56, 57, 58, 59, 60, 61, 62, 63};

class Screen {
 public:
  Screen();

  // Back to the freshly opened state: all pixels 0, standard palette, cursor at (1, 1).
  void Reset();

  uint8_t Pixel(int x, int y) const { return pixels_[y * kWidth + x]; }
  const uint8_t* Pixels() const { return pixels_.data(); }
  const std::array<uint8_t, 16>& Palette() const { return palette_; }
  uint32_t AttributeRgb(int attr) const { return EgaToRgb(palette_[attr & 15]); }
  void SetPaletteEntry(int attr, int egaColour);

  // Every pixel 0, every cell empty, cursor to (1, 1).
  void Clear();

  // Inclusive on both ends; colours above 15 are drawn as 15.
  void FillBox(int x1, int y1, int x2, int y2, int colour);
  void Line(int x1, int y1, int x2, int y2, int colour);
  void SetPixel(int x, int y, int colour);

  // Text cursor, 1-based; column 81 means the row was just filled.
  int Row() const { return row_; }
  int Col() const { return col_; }
  void SetCursor(int row, int col) {
    row_ = row;
    col_ = col;
  }
  int Foreground() const { return fg_; }
  void SetForeground(int attr) { fg_ = attr; }

  // Writing text by the grid's rules: a text that no longer fits on the row starts a new one,
  // column 81 wraps before the next character, a line end on row 24 or 25 scrolls rows 1-24.
  void Print(std::u32string_view text, bool lineEnd);
  void PrintUtf8(std::string_view text, bool lineEnd);
  void LineEnd();
  // One character at the cursor with the wrap rule of column 81.
  void PutChar(char32_t ch);

  // Draws a character into a cell without touching the cursor (used by the console).
  void DrawCell(int row, int col, char32_t ch, int fg, int bg, uint8_t attrs = 0);
  // Draws one cell of a character of two columns: its left half, or its right half (the cell
  // then holds kRightHalf).
  void DrawWideHalf(int row, int col, char32_t ch, bool right, int fg, int bg, uint8_t attrs = 0);
  // Moves a block of rows x cols cells (pixels and characters) from (srcRow, srcCol) to
  // (dstRow, dstCol); the blocks may overlap.
  void MoveBlock(int dstRow, int dstCol, int srcRow, int srcCol, int rows, int cols);
  // Fills a cell with one attribute and forgets its character.
  void ClearCell(int row, int col, int bg);
  const Cell& CellAt(int row, int col) const { return cells_[(row - 1) * kCols + (col - 1)]; }

  // Takes the pixels, cells, palette, cursor and colour of an earlier copy, as a change of its
  // own (the version goes on, so every device shows it).
  void Restore(const Screen& earlier);

  // The 25 rows as text, each 80 columns, a blank where nothing was printed (UTF-8). A
  // character of two columns is written once, as a terminal shows it.
  std::string TextDump() const;

  // Bumped on every change of pixels or palette, so devices know when to show a new frame.
  uint64_t Version() const { return version_; }

  // Whether any cell has the blink attribute (a display that blinks needs a timer only then).
  bool HasBlinking() const;

 private:
  void ScrollTextArea();
  void Paint(int row, int col, const unsigned char* glyph, int fg, int bg);

  std::vector<uint8_t> pixels_;
  std::vector<Cell> cells_;
  std::array<uint8_t, 16> palette_ = kStandardPalette;
  int row_ = 1;
  int col_ = 1;
  int fg_ = 7;
  uint64_t version_ = 1;
  // HasBlinking's answer and the version it was worked out for.
  mutable uint64_t blinkVersion_ = 0;
  mutable bool blinking_ = false;
};

}  // namespace cd
