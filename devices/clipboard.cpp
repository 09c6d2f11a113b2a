#include "devices/clipboard.h"

#include <algorithm>
#include <cstdint>

namespace cd {

std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t v = 0;
    for (size_t k = 0; k < 3; ++k)
      v = v << 8 | (k < n ? uint32_t((unsigned char)bytes[i + k]) : 0u);
    for (size_t k = 0; k < 4; ++k) out += k <= n ? kDigits[(v >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

// ST (ESC \) ends it rather than BEL: a terminal that does not know OSC 52 then rings nothing.
std::string Osc52(std::string_view text) { return "\x1b]52;c;" + Base64(text) + "\x1b\\"; }

}  // namespace cd
