#pragma once
// Reads a PNG written by the program (a screenshot) into 0xRRGGBB pixels.
#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace cd::test {

struct Image {
  int w = 0, h = 0;
  std::vector<uint32_t> px;  // 0xRRGGBB
  uint32_t At(int x, int y) const { return px[size_t(y) * w + x]; }
  bool operator==(const Image&) const = default;
};

// An empty image when the file cannot be read.
inline Image ReadPng(const std::string& path) {
  Image img;
  png_image im{};
  im.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&im, path.c_str())) return img;
  im.format = PNG_FORMAT_RGB;
  std::vector<png_byte> buf(PNG_IMAGE_SIZE(im));
  if (!png_image_finish_read(&im, nullptr, buf.data(), 0, nullptr)) return img;
  img.w = int(im.width);
  img.h = int(im.height);
  for (size_t i = 0; i + 2 < buf.size(); i += 3)
    img.px.push_back(uint32_t(buf[i]) << 16 | uint32_t(buf[i + 1]) << 8 | buf[i + 2]);
  return img;
}

}  // namespace cd::test
