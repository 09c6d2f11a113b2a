#include "devices/terminal_cells.h"

#include <algorithm>
#include <cstring>

#include "machine/colours.h"
#include "machine/font.h"

namespace cd::term {
namespace {

void AppendNumber(std::string& out, uint32_t v) { out += std::to_string(v); }

// Runs of spaces shorter than this are cheaper written than erased and skipped.
constexpr int kMinErase = 10;
// Gaps of up to this many unchanged cells are rewritten rather than jumped over.
constexpr int kMaxRefill = 3;

// Whether all 8 x 14 pixels of a cell hold one attribute; eight at a time.
bool Uniform(const uint8_t* px, int stride) {
  static_assert(kCellW == 8);
  uint64_t first;
  std::memcpy(&first, px, 8);
  if (first != uint64_t(px[0]) * 0x0101010101010101ull) return false;
  for (int y = 1; y < kCellH; ++y) {
    uint64_t row;
    std::memcpy(&row, px + y * stride, 8);
    if (row != first) return false;
  }
  return true;
}

// How many rows to move a cell's picture up (negative: down) before its halves are chosen.
// Only an edge in rows 4 to 10, which would round to the half-cell line, moves; a figure with
// both edges there is a thin line across the middle and stays where it is.
int EdgeShift(const uint8_t* px, int stride) {
  constexpr int kMiddle = kCellH / 2;
  bool clear[kCellH];
  for (int y = 0; y < kCellH; ++y) {
    clear[y] = true;
    for (int x = 0; x < kCellW && clear[y]; ++x) clear[y] = (px[y * stride + x] & 15) == 0;
  }
  int top = 0;  // the first row of the figure
  while (top < kCellH && clear[top]) ++top;
  if (top == kCellH) return 0;
  int bottom = kCellH;  // the first background row after it
  while (clear[bottom - 1]) --bottom;
  const auto nearMiddle = [](int edge) { return edge >= 4 && edge <= kCellH - 4; };
  const bool topEdge = top > 0 && nearMiddle(top),
             bottomEdge = bottom < kCellH && nearMiddle(bottom);
  if (topEdge == bottomEdge) return 0;
  return topEdge ? top - (kMiddle - 1) : bottom - (kMiddle + 1);
}

// The colours of a cell's pixels (attributes that show the same colour are one colour here),
// and how many pixels of each lie in each quadrant (0 top left, 1 top right, 2 bottom left,
// 3 bottom right) and in the whole cell.
struct CellColours {
  int n = 0;
  uint8_t attrOf[16] = {};  // an attribute that shows the colour
  uint32_t rgb[16] = {};
  int count[4][16] = {};
  int total[16] = {};
};

CellColours CountColours(const uint8_t* pixels, int stride, const std::array<uint32_t, 16>& rgb) {
  CellColours cell;
  int colourOf[16];
  for (int a = 0; a < 16; ++a) colourOf[a] = -1;
  // A figure's top or bottom edge against the background (attribute 0) that falls in the
  // middle rows of the cell is rounded to one place, just short of the half-cell line on the
  // background's side: the same button drawn at another height of the 14-row grid then shows
  // the same halves, and a 5-row band along the edge keeps most of itself in the figure's half
  // instead of flipping halves with a row's difference.
  const int shift = EdgeShift(pixels, stride);
  for (int y = 0; y < kCellH; ++y)
    for (int x = 0; x < kCellW; ++x) {
      // Rows shifted in from beyond the cell repeat its first or last row.
      const int sy = std::clamp(y + shift, 0, kCellH - 1);
      const int a = pixels[sy * stride + x] & 15;
      if (colourOf[a] < 0) {
        int found = -1;
        for (int k = 0; k < cell.n; ++k)
          if (cell.rgb[k] == rgb[a]) found = k;
        if (found < 0) {
          found = cell.n++;
          cell.rgb[found] = rgb[a];
          cell.attrOf[found] = uint8_t(a);
        }
        colourOf[a] = found;
      }
      const int q = (y >= kCellH / 2 ? 2 : 0) + (x >= kCellW / 2 ? 1 : 0);
      ++cell.count[q][colourOf[a]];
    }
  for (int c = 0; c < cell.n; ++c)
    for (int q = 0; q < 4; ++q) cell.total[c] += cell.count[q][c];
  return cell;
}

// [q][c]: the error of painting quadrant q in colour c.
using QuadrantCosts = std::array<std::array<int64_t, 16>, 4>;

QuadrantCosts Costs(const CellColours& cell) {
  // The cell's most common colour is its ground; pixels of every other colour count double, so
  // a quadrant turns to such a colour once it covers a third of it: a band of 2 of 4 pixel
  // columns or 3 of 7 pixel rows stays visible instead of vanishing into its surroundings.
  int ground = 0;
  for (int c = 0; c < cell.n; ++c)
    if (cell.total[c] > cell.total[ground]) ground = c;
  QuadrantCosts cost{};
  for (int q = 0; q < 4; ++q)
    for (int c = 0; c < cell.n; ++c)
      for (int k = 0; k < cell.n; ++k)
        cost[q][c] +=
            (k == ground ? 1 : 2) * cell.count[q][k] * ColourDistance2(cell.rgb[k], cell.rgb[c]);
  return cost;
}

// Quadrants `mask` in colour a, the others in colour b; mask 0 when no split beats `toBeat`.
struct Split {
  int mask = 0, a = 0, b = 0;
};

// Every split of the four quadrants into two sets, with each colour on either side.
Split BestSplit(const QuadrantCosts& cost, int n, int64_t toBeat) {
  Split best;
  for (int mask = 1; mask < 15; ++mask)
    for (int a = 0; a < n; ++a)
      for (int b = 0; b < n; ++b) {
        if (a == b) continue;
        int64_t s = 0;
        for (int q = 0; q < 4; ++q) s += cost[q][(mask >> q & 1) ? a : b];
        if (s < toBeat) {
          toBeat = s;
          best = {mask, a, b};
        }
      }
  return best;
}

int Utf8Length(char32_t ch) { return ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4; }

}  // namespace

uint32_t Ansi16Rgb(int i) {
  static constexpr uint32_t kAnsi[16] = {0x000000, 0xAA0000, 0x00AA00, 0xAA5500, 0x0000AA, 0xAA00AA,
                                         0x00AAAA, 0xAAAAAA, 0x555555, 0xFF5555, 0x55FF55, 0xFFFF55,
                                         0x5555FF, 0xFF55FF, 0x55FFFF, 0xFFFFFF};
  return kAnsi[i & 15];
}

int Nearest256(uint32_t rgb) { return NearestColour(rgb, 16, 255, Xterm256Rgb); }
int Nearest16(uint32_t rgb) { return NearestColour(rgb, 0, 15, Ansi16Rgb); }

uint32_t ColourCode(uint32_t rgb, ColourMode mode) {
  switch (mode) {
    case ColourMode::Direct:
      return rgb & 0xFFFFFF;
    case ColourMode::Xterm256:
      return uint32_t(Nearest256(rgb));
    case ColourMode::Ansi16:
      return uint32_t(Nearest16(rgb));
  }
  return 0;
}

void AppendSgrColour(std::string& out, uint32_t code, bool background, ColourMode mode) {
  switch (mode) {
    case ColourMode::Direct:
      out += background ? "48;2;" : "38;2;";
      AppendNumber(out, code >> 16 & 255);
      out += ';';
      AppendNumber(out, code >> 8 & 255);
      out += ';';
      AppendNumber(out, code & 255);
      return;
    case ColourMode::Xterm256:
      out += background ? "48;5;" : "38;5;";
      AppendNumber(out, code);
      return;
    case ColourMode::Ansi16:
      AppendNumber(out, (code < 8 ? (background ? 40 : 30) : (background ? 100 : 90)) + code % 8);
      return;
  }
}

char32_t QuadrantChar(int mask) {
  // Indexed by the quadrants shown in the foreground: bit 0 top left, 1 top right, 2 bottom
  // left, 3 bottom right.
  static constexpr char32_t kChars[16] = {
      U' ',      U'\u2598', U'\u259D', U'\u2580', U'\u2596', U'\u258C', U'\u259E', U'\u259B',
      U'\u2597', U'\u259A', U'\u2590', U'\u259C', U'\u2584', U'\u2599', U'\u259F', U'\u2588'};
  return kChars[mask & 15];
}

BlockChoice ChooseBlock(const uint8_t* pixels, int stride, const std::array<uint32_t, 16>& rgb) {
  const CellColours cell = CountColours(pixels, stride, rgb);
  if (cell.n == 1) return {U' ', cell.attrOf[0], cell.attrOf[0]};
  const QuadrantCosts cost = Costs(cell);

  // One colour for the whole cell first, so that ties keep the cell plain.
  int plain = 0;
  int64_t bestScore = std::numeric_limits<int64_t>::max();
  for (int c = 0; c < cell.n; ++c) {
    const int64_t s = cost[0][c] + cost[1][c] + cost[2][c] + cost[3][c];
    if (s < bestScore) {
      bestScore = s;
      plain = c;
    }
  }
  Split split = BestSplit(cost, cell.n, bestScore);
  if (split.mask == 0) return {U' ', cell.attrOf[plain], cell.attrOf[plain]};
  // The same picture has two spellings; the one with the rarer colour in front reads best
  // (a shadow band is a dark half block on the face, not a face half block on the shadow).
  // With as many pixels of each, the standard half blocks (the lower mask) are the spelling.
  if (cell.total[split.a] > cell.total[split.b] ||
      (cell.total[split.a] == cell.total[split.b] && (split.mask ^ 15) < split.mask)) {
    std::swap(split.a, split.b);
    split.mask ^= 15;
  }
  return {QuadrantChar(split.mask), cell.attrOf[split.a], cell.attrOf[split.b]};
}

char32_t TerminalChar(char32_t ch) {
  static constexpr char32_t kControlPictures[32] = {
      U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
      U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
      U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
      U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC'};
  if (ch < 32) return kControlPictures[ch];
  if (ch == 127) return U'\u2302';
  return ch;
}

bool SameLook(const TermCell& a, const TermCell& b) {
  return a.ch == b.ch && a.bg == b.bg && a.attrs == b.attrs &&
         ((a.ch == U' ' && !a.attrs) || a.fg == b.fg);
}

namespace {

// Whether a cell's pixels are exactly `glyph` in the cell's colours.
bool ShowsGlyph(const Screen& screen, int row, int col, const unsigned char* glyph) {
  const Cell& cell = screen.CellAt(row, col);
  const uint8_t* px = screen.Pixels() + (row - 1) * kCellH * kWidth + (col - 1) * kCellW;
  for (int y = 0; y < kCellH; ++y)
    for (int x = 0; x < kCellW; ++x)
      if (px[y * kWidth + x] != ((glyph[y] & (0x80 >> x)) ? cell.fg : cell.bg)) return false;
  return true;
}

// Whether cell (row, col) still shows the left or right half of `ch`, drawn with `attrs`.
bool ShowsHalf(const Screen& screen, int row, int col, char32_t ch, uint8_t attrs, bool right) {
  unsigned char g[kCellH];
  std::memcpy(g, font::WideHalf(ch, right), kCellH);
  AddRenditions(attrs, g);
  return ShowsGlyph(screen, row, col, g);
}

// Whether cells (row, col) and (row, col + 1) still show a character of two columns, each half
// in colours that differ (else it shows as nothing, and its cells as blanks).
bool ShowsWide(const Screen& screen, int row, int col, const std::array<uint32_t, 16>& codes) {
  if (col >= kCols) return false;
  const Cell &left = screen.CellAt(row, col), &right = screen.CellAt(row, col + 1);
  return left.ch >= 32 && left.ch != 127 && left.ch != kRightHalf && right.ch == kRightHalf &&
         codes[left.fg & 15] != codes[left.bg & 15] &&
         codes[right.fg & 15] != codes[right.bg & 15] &&
         ShowsHalf(screen, row, col, left.ch, left.attrs, false) &&
         ShowsHalf(screen, row, col + 1, left.ch, right.attrs, true);
}

}  // namespace

TermCell CellPicture(const Screen& screen, int row, int col, const std::array<uint32_t, 16>& rgb,
                     const std::array<uint32_t, 16>& codes) {
  const Cell& cell = screen.CellAt(row, col);
  const uint8_t* px = screen.Pixels() + (row - 1) * kCellH * kWidth + (col - 1) * kCellW;
  // A character of two columns goes to the terminal as itself, which draws it in its own font
  // (whether ours has it or not); its right cell is written with it.
  if (cell.ch == kRightHalf && col > 1 && ShowsWide(screen, row, col - 1, codes))
    return {kRightHalf, codes[cell.fg & 15], codes[cell.bg & 15], cell.attrs};
  if (ShowsWide(screen, row, col, codes))
    return {cell.ch, codes[cell.fg & 15], codes[cell.bg & 15], cell.attrs};
  TermCell t;
  bool asCharacter = false;
  if (cell.ch != 0 && cell.ch != kRightHalf) {
    unsigned char g[kCellH];
    CellGlyph(cell.ch, cell.attrs, g);
    asCharacter = ShowsGlyph(screen, row, col, g);
  }
  if (asCharacter && cell.ch >= 32 && cell.ch != 127 && !font::HasGlyph(cell.ch)) {
    // The missing-glyph mark, a question mark cut out of the cell, as the terminal can show
    // it: in reverse video, so that it never passes for a character.
    t = {U'?', codes[cell.bg & 15], codes[cell.fg & 15]};
  } else if (asCharacter) {
    // As the font draws it: an equivalent stands in for a character it lacks.
    t = {TerminalChar(font::Shown(cell.ch)), codes[cell.fg & 15], codes[cell.bg & 15]};
  } else if (Uniform(px, kWidth)) {
    // Most of a menu screen: one attribute over the whole cell.
    t = {U' ', codes[px[0] & 15], codes[px[0] & 15]};
  } else {
    const BlockChoice b = ChooseBlock(px, kWidth, rgb);
    t = {b.ch, codes[b.fg], codes[b.bg]};
  }
  // The renditions go with the character they were drawn into; on a blank only the lines
  // across it show.
  if (asCharacter) t.attrs = cell.attrs;
  if (t.fg == t.bg) {
    t.ch = U' ';
    t.attrs = 0;
  }
  if (t.ch == U' ') t.attrs &= kUnderline | kStrike;
  if (t.ch == U' ' && !t.attrs) t.fg = t.bg;
  return t;
}

void CellCache::Update(const Screen& screen, int rows, ColourMode mode,
                       std::vector<TermCell>& cells) {
  std::array<uint32_t, 16> rgb, codes;
  for (int a = 0; a < 16; ++a) {
    rgb[a] = screen.AttributeRgb(a);
    codes[a] = ColourCode(rgb[a], mode);
  }
  const size_t frameBytes = size_t(kWidth) * kHeight;
  const bool all = !known_ || rows != rows_ || mode != mode_ || rgb != rgb_ || codes != codes_ ||
                   cells.size() < size_t(kCols) * rows;
  if (all) {
    cells_.assign(size_t(kCols) * kRows, Cell{});
    pixels_.assign(frameBytes, 0);
    if (cells.size() < size_t(kCols) * rows) cells.resize(size_t(kCols) * rows);
  }
  const uint8_t* now = screen.Pixels();
  // A cell's picture may hang on its neighbours' (the two cells of a wide character): the cells
  // beside a changed one are worked out again with it.
  std::array<bool, kCols + 2> changed;
  for (int r = 1; r <= rows; ++r) {
    changed.fill(false);
    for (int c = 1; c <= kCols; ++c) {
      const size_t i = size_t(r - 1) * kCols + (c - 1);
      const Cell& cell = screen.CellAt(r, c);
      const size_t at = size_t(r - 1) * kCellH * kWidth + size_t(c - 1) * kCellW;
      bool same = !all && cell.ch == cells_[i].ch && cell.fg == cells_[i].fg &&
                  cell.bg == cells_[i].bg && cell.attrs == cells_[i].attrs;
      for (int y = 0; same && y < kCellH; ++y)
        same = std::memcmp(now + at + size_t(y) * kWidth, pixels_.data() + at + size_t(y) * kWidth,
                           kCellW) == 0;
      if (same) continue;
      changed[size_t(c)] = true;
      cells_[i] = cell;
      for (int y = 0; y < kCellH; ++y)
        std::memcpy(pixels_.data() + at + size_t(y) * kWidth, now + at + size_t(y) * kWidth,
                    kCellW);
    }
    for (int c = 1; c <= kCols; ++c)
      if (changed[size_t(c - 1)] || changed[size_t(c)] || changed[size_t(c + 1)])
        cells[size_t(r - 1) * kCols + (c - 1)] = CellPicture(screen, r, c, rgb, codes);
  }
  known_ = true;
  rows_ = rows;
  mode_ = mode;
  rgb_ = rgb;
  codes_ = codes;
}

// ---------------------------------------------------------------- painter

Painter::Painter(PaintCaps caps) : caps_(caps), shadow_(size_t(kCols) * kRows) {}

void Painter::SetTerminalSize(int cols, int rows) {
  termCols_ = cols;
  termRows_ = rows;
}

void Painter::SetOrigin(int row0, int col0) {
  if (row0 != row0_ || col0 != col0_) Forget();
  row0_ = row0;
  col0_ = col0;
}

void Painter::Forget() {
  std::fill(shadow_.begin(), shadow_.end(), TermCell{});
  penKnown_ = false;
  cursorKnown_ = false;
}

bool Painter::PenFits(const TermCell& c) const {
  return penKnown_ && c.bg == penBg_ && c.attrs == penAttrs_ &&
         ((c.ch == U' ' && !c.attrs) || c.fg == penFg_);
}

void Painter::SetPen(const TermCell& c, std::string& out) {
  std::string p;
  // Each rendition that must change is turned on or off by its own code (an SGR 0 would take
  // the colours too); with the pen unknown, every one that may be on is turned off.
  static constexpr struct {
    uint8_t bit;
    const char *on, *off;
  } kRenditions[] = {
      {kUnderline, "4", "24"}, {kBlink, "5", "25"}, {kItalic, "3", "23"}, {kStrike, "9", "29"}};
  for (const auto& r : kRenditions) {
    const bool want = c.attrs & r.bit, may = penAttrs_ & r.bit;
    if (want == may && (penKnown_ || !want)) continue;
    if (!p.empty()) p += ';';
    p += want ? r.on : r.off;
  }
  penAttrs_ = c.attrs;
  // A blank with a line across shows its foreground.
  if (!penKnown_ || ((c.ch != U' ' || c.attrs) && c.fg != penFg_)) {
    if (!p.empty()) p += ';';
    AppendSgrColour(p, c.fg, false, caps_.mode);
    penFg_ = c.fg;
  }
  if (!penKnown_ || c.bg != penBg_) {
    if (!p.empty()) p += ';';
    AppendSgrColour(p, c.bg, true, caps_.mode);
    penBg_ = c.bg;
  }
  penKnown_ = true;
  if (!p.empty()) out += "\x1b[" + p + "m";
}

void Painter::MoveTo(int row, int col, std::string& out) {
  if (cursorKnown_ && curRow_ == row && curCol_ == col) return;
  if (cursorKnown_ && curRow_ == row && col > curCol_) {
    out += "\x1b[";
    if (col - curCol_ > 1) AppendNumber(out, uint32_t(col - curCol_));
    out += 'C';
  } else {
    out += "\x1b[";
    AppendNumber(out, uint32_t(row + row0_));
    out += ';';
    AppendNumber(out, uint32_t(col + col0_));
    out += 'H';
  }
  cursorKnown_ = true;
  curRow_ = row;
  curCol_ = col;
}

void Painter::Paint(const std::vector<TermCell>& want, std::string& out) {
  const int rows = std::min(kRows, termRows_ - row0_), cols = std::min(kCols, termCols_ - col0_);
  for (int r = 1; r <= rows; ++r) {
    TermCell* shadowRow = &shadow_[size_t(r - 1) * kCols];
    const TermCell* wantRow = &want[size_t(r - 1) * kCols];
    // A terminal blanks both cells of a wide character when either is written over: the other
    // one is then no longer known.
    for (int c = 1; c <= cols; ++c) {
      if (SameLook(shadowRow[c - 1], wantRow[c - 1])) continue;
      if (shadowRow[c - 1].ch == kRightHalf && c > 1) shadowRow[c - 2] = TermCell{};
      if (c < kCols && shadowRow[c].ch == kRightHalf) shadowRow[c] = TermCell{};
    }
    for (int c = 1; c <= cols; ++c) {
      const TermCell& w = wantRow[c - 1];
      if (SameLook(shadowRow[c - 1], w)) continue;
      // The right cell of a wide character is written with its left one; one without it (which
      // the pictures never hold) is written as a blank.
      const bool wide = c < cols && wantRow[c].ch == kRightHalf && w.ch != kRightHalf;
      if (w.ch == kRightHalf) {
        const TermCell blank{U' ', w.bg, w.bg};
        MoveTo(r, c, out);
        SetPen(blank, out);
        out += ' ';
        shadowRow[c - 1] = blank;
        curCol_ = c + 1;
        if (curCol_ + col0_ > termCols_) cursorKnown_ = false;
        continue;
      }
      if (wide) {
        const bool last = r + row0_ == termRows_ && c + 1 + col0_ == termCols_;
        if (!(last && !caps_.lastCellSafe)) {
          MoveTo(r, c, out);
          SetPen(w, out);
          AppendUtf8(out, w.ch);
        }
        shadowRow[c - 1] = w;
        shadowRow[c] = wantRow[c];
        curCol_ = c + 2;
        if (curCol_ + col0_ > termCols_ || (last && !caps_.lastCellSafe)) cursorKnown_ = false;
        ++c;
        continue;
      }
      if (!caps_.lastCellSafe && r + row0_ == termRows_ && c + col0_ == termCols_) {
        // Writing there would scroll the whole terminal up; the cell stays as it is.
        shadowRow[c - 1] = w;
        continue;
      }
      if (caps_.eraseChars && w.ch == U' ' && !w.attrs) {
        int last = c;
        for (int k = c; k <= cols; ++k) {
          const TermCell& wk = wantRow[k - 1];
          if (wk.ch != U' ' || wk.bg != w.bg || wk.attrs) break;
          if (!SameLook(shadowRow[k - 1], wk)) last = k;
        }
        if (last - c + 1 >= kMinErase) {
          MoveTo(r, c, out);
          SetPen(w, out);
          out += "\x1b[";
          AppendNumber(out, uint32_t(last - c + 1));
          out += 'X';
          for (int k = c; k <= last; ++k) shadowRow[k - 1] = wantRow[k - 1];
          c = last;
          continue;
        }
      }
      // A short gap of unchanged cells in the pen's colours is cheaper to write again than to
      // jump.
      if (cursorKnown_ && curRow_ == r && c > curCol_ && c - curCol_ <= kMaxRefill) {
        int bytes = 0;
        bool fits = true;
        for (int k = curCol_; k < c && fits; ++k) {
          const TermCell& s = shadowRow[k - 1];
          fits = s.ch != 0 && s.ch != kRightHalf && shadowRow[k].ch != kRightHalf && PenFits(s);
          bytes += Utf8Length(s.ch);
        }
        const int jump = c - curCol_ == 1 ? 3 : 4;
        if (fits && bytes <= jump) {
          for (int k = curCol_; k < c; ++k) AppendUtf8(out, shadowRow[k - 1].ch);
          curCol_ = c;
        }
      }
      MoveTo(r, c, out);
      SetPen(w, out);
      AppendUtf8(out, w.ch);
      shadowRow[c - 1] = w;
      curCol_ = c + 1;
      // In the last column the cursor waits for the next character to wrap.
      if (curCol_ + col0_ > termCols_) cursorKnown_ = false;
    }
  }
}

}  // namespace cd::term
