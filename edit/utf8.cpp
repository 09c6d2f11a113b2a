/*
 * Converts between UTF-8 bytes and code points. Utf8Decoder keeps the state of an unfinished
 * sequence between bytes, and FirstUtf8 runs a fresh one over the start of a string. DecodeUtf8
 * and CountUtf8 both step through their input by the size FirstUtf8 reports, so they agree on what
 * one character is.
 */
#include "edit/utf8.h"

namespace cd {

Utf8Decoder::Result Utf8Decoder::Take(unsigned char b, char32_t& cp) {
  if (need_ > 0) {
    if (b < low_ || b > high_) {
      need_ = 0;
      cp = kReplacementChar;
      return Result::Broken;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp_ = (cp_ << 6) | (b & 0x3F);
    // A narrowed range binds only the second byte of a sequence; later ones may be anything from
    // 0x80 to 0xBF.
    low_ = 0x80;
    high_ = 0xBF;
    if (--need_ > 0) return Result::More;
    cp = cp_;
    return Result::Done;
  }
  low_ = 0x80;
  high_ = 0xBF;
  if (b < 0x80) {
    cp = b;
    return Result::Done;
  }
  // C0 and C1 could only begin overlong forms, so they fall through to the last branch.
  if (b >= 0xC2 && b <= 0xDF) {
    need_ = 1;
    cp_ = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need_ = 2;
    cp_ = b & 0x0F;
    if (b == 0xE0) low_ = 0xA0;   // no overlong forms
    if (b == 0xED) high_ = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    need_ = 3;
    cp_ = b & 0x07;
    if (b == 0xF0) low_ = 0x90;
    if (b == 0xF4) high_ = 0x8F;  // nothing beyond U+10FFFF
  } else {
    cp = kReplacementChar;  // a stray continuation byte, or one that never starts a character
    return Result::Done;
  }
  return Result::More;
}

Utf8Char FirstUtf8(std::string_view s) {
  Utf8Decoder d;
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t cp = 0;
    switch (d.Take((unsigned char)s[i], cp)) {
      case Utf8Decoder::Result::More:
        break;
      case Utf8Decoder::Result::Done:
        return {cp, i + 1, false};
      case Utf8Decoder::Result::Broken:
        // The breaking byte is left out of the size. i is at least 1 here, since a first byte
        // never gives Broken, so callers that loop always advance.
        return {cp, i, false};
    }
  }
  // Reached when s ends before a character is complete; the whole remainder then counts as one.
  return {kReplacementChar, s.size(), d.Pending()};
}

std::u32string DecodeUtf8(std::string_view s) {
  std::u32string out;
  while (!s.empty()) {
    const Utf8Char c = FirstUtf8(s);
    out += c.cp;
    s.remove_prefix(c.size);
  }
  return out;
}

size_t CountUtf8(std::string_view s) {
  size_t n = 0;
  for (; !s.empty(); ++n) s.remove_prefix(FirstUtf8(s).size);
  return n;
}

void AppendUtf8(std::string& out, char32_t ch) {
  if (ch < 0x80) {
    out += char(ch);
  } else if (ch < 0x800) {
    out += char(0xC0 | (ch >> 6));
    out += char(0x80 | (ch & 0x3F));
  } else if (ch < 0x10000) {
    out += char(0xE0 | (ch >> 12));
    out += char(0x80 | ((ch >> 6) & 0x3F));
    out += char(0x80 | (ch & 0x3F));
  } else {
    out += char(0xF0 | (ch >> 18));
    out += char(0x80 | ((ch >> 12) & 0x3F));
    out += char(0x80 | ((ch >> 6) & 0x3F));
    out += char(0x80 | (ch & 0x3F));
  }
}

std::string EncodeUtf8(std::u32string_view s) {
  std::string out;
  for (char32_t ch : s) AppendUtf8(out, ch);
  return out;
}

}  // namespace cd
