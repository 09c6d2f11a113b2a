#pragma once
// UTF-8, decoded one way everywhere: a broken sequence (a lead byte with the continuation bytes
// that could still follow it, up to the byte that cannot) is one U+FFFD, and the byte that broke
// it starts afresh. Overlong forms, surrogates and anything beyond U+10FFFF never decode.
#include <cstddef>
#include <string>
#include <string_view>

namespace cd {

constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes a byte at a time, for input that arrives in pieces.
class Utf8Decoder {
 public:
  enum class Result {
    More,    // the byte was taken: a character has begun
    Done,    // the byte was taken: `cp` is a character, or U+FFFD for a byte no character holds
    Broken,  // the byte was not taken: `cp` is U+FFFD for the sequence it broke; feed it again
  };
  Result Take(unsigned char byte, char32_t& cp);
  // A sequence has begun and is not finished.
  bool Pending() const { return need_ > 0; }
  // Forgets a sequence begun (the input ended within it: it counts as one U+FFFD).
  void Reset() { need_ = 0; }

 private:
  int need_ = 0;  // continuation bytes still wanted
  char32_t cp_ = 0;
  unsigned char low_ = 0x80, high_ = 0xBF;  // the range the next byte must lie in
};

// The first character of `s` (not empty): its code point (U+FFFD for a broken sequence) and
// the bytes it takes. `cutShort` when `s` ends within a sequence that may yet be whole.
struct Utf8Char {
  char32_t cp = 0;
  size_t size = 0;
  bool cutShort = false;
};
Utf8Char FirstUtf8(std::string_view s);

std::u32string DecodeUtf8(std::string_view s);
std::string EncodeUtf8(std::u32string_view s);
void AppendUtf8(std::string& out, char32_t ch);
// The characters of `s` as DecodeUtf8 counts them.
size_t CountUtf8(std::string_view s);

}  // namespace cd
