#pragma once
// The colour tables shared by the console and the terminal device: the xterm 256-colour table
// and the search for the nearest colour of a set.
#include <cstdint>
#include <limits>

namespace cd {

// RGB (0xRRGGBB) of an xterm colour index from 16 to 255: the 6 x 6 x 6 cube, then 24 greys.
constexpr uint32_t Xterm256Rgb(int index) {
  if (index >= 232) {
    const uint32_t g = uint32_t(8 + 10 * (index - 232));
    return g << 16 | g << 8 | g;
  }
  constexpr uint32_t kLevel[6] = {0, 95, 135, 175, 215, 255};
  const int c = index - 16;
  return kLevel[c / 36] << 16 | kLevel[c / 6 % 6] << 8 | kLevel[c % 6];
}

// The squared distance of two colours (0xRRGGBB) in RGB.
constexpr int64_t ColourDistance2(uint32_t a, uint32_t b) {
  auto sq = [](int64_t v) { return v * v; };
  return sq(int64_t(a >> 16 & 255) - int64_t(b >> 16 & 255)) +
         sq(int64_t(a >> 8 & 255) - int64_t(b >> 8 & 255)) +
         sq(int64_t(a & 255) - int64_t(b & 255));
}

// The index from lo to hi whose colour rgbOf(index) is nearest `rgb` (squared distance in RGB);
// of equally near ones, the lowest.
template <typename RgbOf>
int NearestColour(uint32_t rgb, int lo, int hi, RgbOf rgbOf) {
  int best = lo;
  int64_t bestD = std::numeric_limits<int64_t>::max();
  for (int i = lo; i <= hi; ++i) {
    const int64_t d = ColourDistance2(rgb, rgbOf(i));
    if (d < bestD) {
      bestD = d;
      best = i;
    }
  }
  return best;
}

}  // namespace cd
