// The signed-message splitter of -b on any bytes, binary or (first byte odd) read as armor, the
// armor as one block or (second bit set) as a whole file as gpg reads it: it ends with text, an
// error or nothing, never reads or writes out of bounds, and never keeps more signature bytes
// than its bound, however far compressed layers expand.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "pgp/format/splitter.h"

namespace {

class Bytes : public pgp::ByteSource {
 public:
  Bytes(const uint8_t* d, size_t n) : d_(d), n_(n) {}
  ssize_t Read(char* buf, size_t n) override {
    n = n < n_ - pos_ ? n : n_ - pos_;
    std::memcpy(buf, d_ + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

 private:
  const uint8_t* d_;
  size_t n_, pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Bytes in(data + 1, size - 1);
  auto armored = (data[0] & 1) ? pgp::Dearmored(in, (data[0] & 2) != 0) : nullptr;
  size_t text = 0;
  // Compressed layers can grow without end; past 16 MiB the sink stops the split.
  auto res = pgp::SplitSigned(armored ? *armored : static_cast<pgp::ByteSource&>(in),
                              [&](const char*, size_t n) { return (text += n) < (16u << 20); });
  if (!res.literal && text) __builtin_trap();
  if (res.signatures.size() > (4u << 20) || res.packets > 65) __builtin_trap();
  return 0;
}
