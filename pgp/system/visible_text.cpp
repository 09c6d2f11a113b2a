#include "pgp/system/visible_text.h"

#include <cstdint>

namespace pgp {
namespace {

bool Continuation(unsigned char c) { return (c & 0xc0) == 0x80; }

// The length of the valid UTF-8 sequence at s[i] (overlong forms, surrogates and code points
// past U+10FFFF are not), 0 when there is none; cp gets its code point.
size_t Sequence(std::string_view s, size_t i, uint32_t& cp) {
  const auto c = static_cast<unsigned char>(s[i]);
  size_t n = 0;
  uint32_t min = 0;
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  if (c >= 0xc2 && c <= 0xdf)
    n = 2, min = 0x80, cp = c & 0x1f;
  else if (c >= 0xe0 && c <= 0xef)
    n = 3, min = 0x800, cp = c & 0x0f;
  else if (c >= 0xf0 && c <= 0xf4)
    n = 4, min = 0x10000, cp = c & 0x07;
  else
    return 0;
  if (s.size() - i < n) return 0;
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (!Continuation(b)) return 0;
    cp = (cp << 6) | (b & 0x3f);
  }
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return n;
}

bool Control(uint32_t cp) { return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f); }

void Escape(std::string& out, unsigned char c) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 0xf];
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string VisibleText(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size();) {
    uint32_t cp = 0;
    const size_t n = Sequence(raw, i, cp);
    if (n == 0) {
      // A broken sequence shows its bytes one by one; the next may start a good one.
      Escape(out, static_cast<unsigned char>(raw[i++]));
    } else if (Control(cp)) {
      for (size_t k = 0; k < n; ++k) Escape(out, static_cast<unsigned char>(raw[i + k]));
      i += n;
    } else {
      out.append(raw.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string VisibleStatusText(std::string_view escaped) {
  std::string raw;
  raw.reserve(escaped.size());
  for (size_t i = 0; i < escaped.size(); ++i) {
    const int hi = escaped[i] == '%' && i + 2 < escaped.size() ? HexDigit(escaped[i + 1]) : -1;
    const int lo = hi >= 0 ? HexDigit(escaped[i + 2]) : -1;
    if (lo >= 0) {
      raw.push_back(static_cast<char>(hi << 4 | lo));
      i += 2;
    } else {
      raw.push_back(escaped[i]);
    }
  }
  return VisibleText(raw);
}

}  // namespace pgp
