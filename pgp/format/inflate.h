// The one inflater: the data of a compressed packet opened as it streams.
#pragma once

#include <memory>

#include "pgp/format/byte_source.h"

namespace pgp {

// The data of a compressed packet (algo 1 ZIP, 2 ZLIB, 3 BZip2) as it comes;
// nullptr for an algorithm not known (0, stored, needs none).
std::unique_ptr<ByteSource> Inflated(ByteSource& compressed, int algo);

}  // namespace pgp
