/*
 * Decompresses a packet's data on demand: Read pulls compressed bytes from the source beneath into
 * a 64 KiB buffer, and only when the last ones are used up. Inflated picks the class by algorithm;
 * a library that does not load or a decoder that does not start is reported by Read, not at
 * construction. Once the stream has ended Read gives 0, and Unused hands over what is left in the
 * buffer.
 */
#include "pgp/format/inflate.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "pgp/format/codecs.h"
#include "pgp/system/read_buffer.h"

namespace pgp {
namespace {

class ZlibSource : public Inflater {
 public:
  ZlibSource(ByteSource& in, bool raw) : in_(in), buf_(65536), zlib_(LoadZlib(&why_)) {
    std::memset(&z_, 0, sizeof z_);
    // Window bits of -15 mean bare deflate data; 15 expects the zlib header and checksum around
    // it.
    ok_ = zlib_ && zlib_->inflateInit2_(&z_, raw ? -15 : 15, ZLIB_VERSION,
                                        static_cast<int>(sizeof z_)) == Z_OK;
  }
  ~ZlibSource() override {
    if (ok_) zlib_->inflateEnd(&z_);
  }
  ssize_t Read(char* out, size_t n) override {
    if (!zlib_) return Fail(why_);
    if (!ok_) return Fail(kMessageDamaged);
    if (end_) return 0;
    z_.next_out = reinterpret_cast<Bytef*>(out);
    z_.avail_out = static_cast<uInt>(std::min<size_t>(n, 1 << 20));
    // Goes on until some output appears, since a result of 0 would read as the end. A request for
    // 3 MiB gets at most 1 MiB, so callers must read again for the rest.
    while (z_.avail_out == std::min<size_t>(n, 1 << 20)) {
      if (z_.avail_in == 0 && !inEnd_) {
        ssize_t r = in_.Read(buf_.data(), buf_.size());
        if (r < 0) return Fail(in_.error());
        if (r == 0) inEnd_ = true;
        z_.next_in = reinterpret_cast<Bytef*>(buf_.data());
        z_.avail_in = static_cast<uInt>(r);
      }
      int rc = zlib_->inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        end_ = true;
        break;
      }
      // Z_BUF_ERROR means no progress was possible: a fault once the input has ended, otherwise
      // just a need for more bytes.
      if (rc == Z_BUF_ERROR && inEnd_) return Fail(kMessageIncomplete);
      if (rc != Z_OK && rc != Z_BUF_ERROR) return Fail(kMessageDamaged);
    }
    return static_cast<ssize_t>(std::min<size_t>(n, 1 << 20) - z_.avail_out);
  }
  std::string_view Unused() const override {
    if (!end_) return {};
    return {reinterpret_cast<const char*>(z_.next_in), z_.avail_in};
  }

 private:
  ByteSource& in_;
  ReadBuffer buf_;
  // Must stay declared before zlib_, whose initialiser writes the loader's reason into it.
  std::string why_;
  const Zlib* zlib_;
  z_stream z_;
  bool ok_, end_ = false, inEnd_ = false;
};

class Bzip2Source : public Inflater {
 public:
  explicit Bzip2Source(ByteSource& in) : in_(in), buf_(65536), bzip2_(LoadBzip2(&why_)) {
    std::memset(&b_, 0, sizeof b_);
    ok_ = bzip2_ && bzip2_->BZ2_bzDecompressInit(&b_, 0, 0) == BZ_OK;
  }
  ~Bzip2Source() override {
    if (ok_) bzip2_->BZ2_bzDecompressEnd(&b_);
  }
  ssize_t Read(char* out, size_t n) override {
    if (!bzip2_) return Fail(why_);
    if (!ok_) return Fail(kMessageDamaged);
    if (end_) return 0;
    unsigned want = static_cast<unsigned>(std::min<size_t>(n, 1 << 20));
    b_.next_out = out;
    b_.avail_out = want;
    while (b_.avail_out == want) {
      if (b_.avail_in == 0) {
        ssize_t r = in_.Read(buf_.data(), buf_.size());
        if (r < 0) return Fail(in_.error());
        // The input ended before BZ_STREAM_END was seen, so the stream is cut short.
        if (r == 0) return Fail(kMessageIncomplete);
        b_.next_in = buf_.data();
        b_.avail_in = static_cast<unsigned>(r);
      }
      int rc = bzip2_->BZ2_bzDecompress(&b_);
      if (rc == BZ_STREAM_END) {
        end_ = true;
        break;
      }
      if (rc != BZ_OK) return Fail(kMessageDamaged);
    }
    return static_cast<ssize_t>(want - b_.avail_out);
  }
  std::string_view Unused() const override {
    if (!end_) return {};
    return {b_.next_in, b_.avail_in};
  }

 private:
  ByteSource& in_;
  ReadBuffer buf_;
  std::string why_;
  const Bzip2* bzip2_;
  bz_stream b_;
  bool ok_, end_ = false;
};

}  // namespace

// The result keeps a reference to compressed, which must outlive it.
std::unique_ptr<Inflater> Inflated(ByteSource& compressed, int algo) {
  if (algo == 1 || algo == 2) return std::make_unique<ZlibSource>(compressed, algo == 1);
  if (algo == 3) return std::make_unique<Bzip2Source>(compressed);
  return nullptr;
}

}  // namespace pgp
