// The one inflater: the data of a compressed packet opened as it streams.
#pragma once

#include <memory>
#include <string_view>

#include "pgp/format/byte_source.h"

namespace pgp {

class Inflater : public ByteSource {
 public:
  // Once the stream has ended: the bytes read past its end, which the decompressor left.
  virtual std::string_view Unused() const = 0;
};

// The data of a compressed packet (algo 1 ZIP, 2 ZLIB, 3 BZip2) as it comes;
// nullptr for an algorithm not known (0, stored, needs none).
std::unique_ptr<Inflater> Inflated(ByteSource& compressed, int algo);

}  // namespace pgp
