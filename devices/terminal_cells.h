#pragma once
// What the terminal display shows for each text cell, worked out without a terminal: the choice
// between a cell's character and a block character for its pixels, colour matching for terminals
// with 16, 256 or true colours, and the painter that turns the wanted cells into the fewest bytes
// of ECMA-48 output given what the terminal already shows.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "machine/colours.h"
#include "machine/screen.h"

namespace cd::term {

enum class ColourMode {
  Direct,  // 24-bit: the palette's own colours
  Xterm256,
  Ansi16,  // also for terminals described with 8: they show the bright eight with 90-97, 100-107
};

// Indices 16 to 255 of the xterm table are matched; 0 to 15 are the user's theme and never are.
using cd::Xterm256Rgb;
// The 16 ANSI colours as the PC's 16 colours, which is what they stand for; the EGA palette's
// standard colours therefore map onto them one to one.
uint32_t Ansi16Rgb(int index);

int Nearest256(uint32_t rgb);  // 16 to 255
int Nearest16(uint32_t rgb);   // 0 to 15, in ANSI order (1 red, 4 blue)

// A colour as the terminal is told it: 0xRRGGBB for Direct, otherwise the index.
uint32_t ColourCode(uint32_t rgb, ColourMode mode);
// Appends the SGR parameters that select `code` as foreground or background ("38;5;19").
void AppendSgrColour(std::string& out, uint32_t code, bool background, ColourMode mode);

// Quadrants of a cell as bits: the block character with these quadrants in its foreground.
enum : int { kTopLeft = 1, kTopRight = 2, kBottomLeft = 4, kBottomRight = 8 };
char32_t QuadrantChar(int mask);  // 0: space, 15: full block

struct BlockChoice {
  char32_t ch = U' ';
  uint8_t fg = 0, bg = 0;  // attributes; for a space only bg counts
};

// The block character and the two attributes that best stand for an 8 x 14 cell of attribute
// pixels (`stride` pixels to the next row) under the colours `rgb`: least squared colour error
// over the quadrants, with pixels of colours other than the cell's most common one counting
// double, so that thin bands (a button's highlight and shadow) survive. The rarer colour is the
// foreground.
BlockChoice ChooseBlock(const uint8_t* pixels, int stride, const std::array<uint32_t, 16>& rgb);

// The character a terminal shows for a printed character: the PC pictures for control codes.
char32_t TerminalChar(char32_t ch);

// One terminal cell: a character, its colour codes and its CellAttr bits (sent as the
// terminal's own underline, blink, italic and crossed-out renditions). ch == 0 is "not known"
// (in a shadow).
struct TermCell {
  char32_t ch = 0;
  uint32_t fg = 0, bg = 0;
  uint8_t attrs = 0;
};
// Whether the two cells look the same (a space's foreground does not show).
bool SameLook(const TermCell& a, const TermCell& b);

// What the terminal shows for text cell (row, col) of the screen: its character when the pixels
// are still exactly that character's glyph, else the best block character. `rgb` and `codes` are
// the attributes' colours and their colour codes.
TermCell CellPicture(const Screen& screen, int row, int col, const std::array<uint32_t, 16>& rgb,
                     const std::array<uint32_t, 16>& codes);

// The terminal cells of a screen, kept from one frame to the next: a cell's picture depends only
// on its character, its attributes, its pixels and the colours, so only cells where one of those
// changed are worked out again. One typed character then costs one cell, not all 2,000.
class CellCache {
 public:
  // Brings `cells` (kCols * rows, row by row) up to date with the screen; `cells` is the vector
  // the last Update filled, which holds the cells that are kept.
  void Update(const Screen& screen, int rows, ColourMode mode, std::vector<TermCell>& cells);
  // The next Update works every cell out afresh.
  void Forget() { known_ = false; }

 private:
  bool known_ = false;
  int rows_ = 0;
  ColourMode mode_ = ColourMode::Direct;
  std::array<uint32_t, 16> rgb_{}, codes_{};
  std::vector<Cell> cells_;
  std::vector<uint8_t> pixels_;  // a copy of the framebuffer the cells were worked out from
};

struct PaintCaps {
  ColourMode mode = ColourMode::Direct;
  bool eraseChars = false;   // ECH fills with the current background (ech and bce)
  bool lastCellSafe = true;  // writing the bottom-right cell does not scroll (xenl)
};

// Keeps a shadow of the 80 x 25 cells the terminal shows and appends, for a wanted picture, only
// what differs: cursor moves, colour changes and characters, runs of spaces as erasures.
class Painter {
 public:
  explicit Painter(PaintCaps caps);

  void SetTerminalSize(int cols, int rows);
  // The screen's cell (1, 1) is the terminal's (1 + row0, 1 + col0): a larger terminal shows
  // the picture centred. Paint and MoveTo take screen cells.
  void SetOrigin(int row0, int col0);
  // The terminal's content, colours or cursor are no longer what we sent (cleared, resized,
  // written by someone else): the next Paint sends every cell.
  void Forget();

  // `want` holds kCols * kRows cells, row by row.
  void Paint(const std::vector<TermCell>& want, std::string& out);
  // Appends a move of the cursor to (row, col), 1-based, unless it is there already.
  void MoveTo(int row, int col, std::string& out);

  const std::vector<TermCell>& Shadow() const { return shadow_; }

 private:
  void SetPen(const TermCell& c, std::string& out);
  bool PenFits(const TermCell& c) const;

  PaintCaps caps_;
  int termCols_ = kCols, termRows_ = kRows;
  int row0_ = 0, col0_ = 0;
  std::vector<TermCell> shadow_;
  bool penKnown_ = false;
  uint32_t penFg_ = 0, penBg_ = 0;
  // The renditions that may be on in the terminal: exactly these while the pen is known.
  uint8_t penAttrs_ = 0;
  bool cursorKnown_ = false;
  int curRow_ = 1, curCol_ = 1;
};

}  // namespace cd::term
