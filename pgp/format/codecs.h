// zlib and libbz2, loaded on first use. Most runs (a detached check, a key listing, the usage
// text) never inflate or deflate, and each library linked in costs every run its mapping,
// page faults and binding; so they are opened only when a run needs one.
#pragma once

#include <bzlib.h>
#include <zlib.h>

#include <string>

namespace pgp {

struct Zlib {
  decltype(&::inflateInit2_) inflateInit2_;
  decltype(&::inflate) inflate;
  decltype(&::inflateEnd) inflateEnd;
  decltype(&::deflateInit2_) deflateInit2_;
  decltype(&::deflateBound) deflateBound;
  decltype(&::deflate) deflate;
  decltype(&::deflateEnd) deflateEnd;
};

struct Bzip2 {
  decltype(&::BZ2_bzDecompressInit) BZ2_bzDecompressInit;
  decltype(&::BZ2_bzDecompress) BZ2_bzDecompress;
  decltype(&::BZ2_bzDecompressEnd) BZ2_bzDecompressEnd;
};

// The library's functions, loaded once; nullptr when it cannot be loaded, and then *why says
// which library and the loader's reason.
const Zlib* LoadZlib(std::string* why);
const Bzip2* LoadBzip2(std::string* why);

}  // namespace pgp
