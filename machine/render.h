#pragma once
// Turns a frame into 0xRRGGBB pixels: the palette applied, then the overlays that are never part
// of the framebuffer (the mouse arrow, the typing mark).
#include <cstdint>
#include <vector>

#include "machine/device.h"

namespace cd {

// Writes kWidth * kHeight pixels into `out`.
void RenderFrame(const Frame& frame, std::vector<uint32_t>& out);

// The arrow's shape: 'X' outline, '.' fill, ' ' transparent; hot spot at its top-left corner.
extern const char* const kArrow[];
constexpr int kArrowW = 12, kArrowH = 19;

bool WritePng(const char* path, const std::vector<uint32_t>& rgb, int width, int height);

}  // namespace cd
