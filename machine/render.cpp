/*
 * Flattens a frame into packed RGB in layers, each painted over the last: palette colours, then
 * blinking characters in their hidden phase, the typing mark and finally the arrow. The screen's
 * own pixels are only read, so the overlays stay out of them. The PNG writer is separate and takes
 * such a buffer to a file through libpng.
 */
#include "machine/render.h"

#include <png.h>

#include <cstdio>

namespace cd {

const char* const kArrow[kArrowH] = {"X           ", "XX          ", "X.X         ", "X..X        ",
                                     "X...X       ", "X....X      ", "X.....X     ", "X......X    ",
                                     "X.......X   ", "X........X  ", "X.........X ", "X......XXXXX",
                                     "X...X..X    ", "X..XX..X    ", "X.X  X..X   ", "XX   X..X   ",
                                     "X     X..X  ", "      X..X  ", "       XX   "};

void RenderFrame(const Frame& f, std::vector<uint32_t>& out) {
  out.resize(size_t(kWidth) * kHeight);
  uint32_t colour[16];
  for (int a = 0; a < 16; ++a) colour[a] = f.screen->AttributeRgb(a);
  const uint8_t* px = f.screen->Pixels();
  for (size_t i = 0; i < out.size(); ++i) out[i] = colour[px[i] & 15];
  if (f.blinkHidden && f.screen->HasBlinking()) {
    // A blinking cell's character pixels take its ground.
    for (int row = 1; row <= kRows; ++row)
      for (int col = 1; col <= kCols; ++col) {
        const Cell& c = f.screen->CellAt(row, col);
        // Blanks and cells never printed have no character to hide. In the rest only pixels of the
        // cell's text colour change: with 7 on 0, a pixel 7 takes colour 0 and a pixel of a third
        // colour stays.
        if (c.ch <= U' ' || !(c.attrs & kBlink)) continue;
        const int x0 = (col - 1) * kCellW, y0 = (row - 1) * kCellH;
        for (int y = y0; y < y0 + kCellH; ++y)
          for (int x = x0; x < x0 + kCellW; ++x)
            if ((px[size_t(y) * kWidth + x] & 15) == (c.fg & 15))
              out[size_t(y) * kWidth + x] = colour[c.bg & 15];
      }
  }
  if (f.cursorMark) {
    // An underline in the text colour at the typing position.
    const int x0 = (f.markCol - 1) * kCellW, y0 = (f.markRow - 1) * kCellH;
    const uint32_t c = colour[f.screen->Foreground() & 15];
    for (int y = y0 + 11; y < y0 + 13; ++y)
      for (int x = x0; x < x0 + kCellW; ++x) out[size_t(y) * kWidth + x] = c;
  }
  if (f.pointerVisible) {
    for (int dy = 0; dy < kArrowH; ++dy)
      for (int dx = 0; dx < kArrowW; ++dx) {
        const char p = kArrow[dy][dx];
        const int x = f.pointerX + dx, y = f.pointerY + dy;
        // The arrow is cut off at the right and bottom edges: at pointerX 635 just its columns 0
        // to 4 are drawn.
        if (p == ' ' || x >= kWidth || y >= kHeight) continue;
        out[size_t(y) * kWidth + x] = p == 'X' ? 0x000000 : 0xFFFFFF;
      }
  }
}

bool WritePng(const char* path, const std::vector<uint32_t>& rgb, int width, int height) {
  FILE* fp = std::fopen(path, "wb");
  if (!fp) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports an error by jumping back to this setjmp with a nonzero value, so a failure in a
  // later png call ends here too. The jump buffer is touched only once both structs exist.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(fp);
    return false;
  }
  png_init_io(png, fp);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(size_t(width) * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint32_t c = rgb[size_t(y) * width + x];
      row[size_t(x) * 3] = png_byte(c >> 16);
      row[size_t(x) * 3 + 1] = png_byte(c >> 8);
      row[size_t(x) * 3 + 2] = png_byte(c);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Closing flushes what stdio still buffers, so a full disk may show up only here.
  return std::fclose(fp) == 0;
}

}  // namespace cd
