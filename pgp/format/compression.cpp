#include "pgp/format/compression.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <vector>

#include "pgp/format/codecs.h"

namespace pgp {
namespace {

constexpr size_t kSample = 64 * 1024;
constexpr int kSamples = 8;
// A sample that deflates by less than this is taken for data that does not compress: what
// compression then saves is smaller than its own framing over a whole file.
constexpr double kWorthRatio = 0.97;

// Formats whose whole body is a compressed stream: nothing in them shrinks again. Containers
// that may hold stored members (zip, tar, 7z) are left to the samples.
bool CompressedFormat(std::string_view head) {
  static constexpr std::string_view kMagic[] = {
      {"\x1f\x8b", 2},  // gzip
      {"BZh", 3},       // bzip2
      {"\xfd"
       "7zXZ\0",
       6},                      // xz
      {"\x28\xb5\x2f\xfd", 4},  // zstd
      {"\x04\x22\x4d\x18", 4},  // lz4
      {"\xff\xd8\xff", 3},      // JPEG
  };
  for (auto m : kMagic)
    if (head.substr(0, m.size()) == m) return true;
  return false;
}

// Bytes the sample deflates to at the fastest level, which is enough to tell.
size_t Deflated(const char* data, size_t n) {
  const Zlib* zlib = LoadZlib(nullptr);
  z_stream z{};
  if (!zlib || zlib->deflateInit2_(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY, ZLIB_VERSION,
                                   static_cast<int>(sizeof z)) != Z_OK)
    return n;
  std::vector<unsigned char> out(zlib->deflateBound(&z, n));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  z.avail_in = static_cast<uInt>(n);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  int rc = zlib->deflate(&z, Z_FINISH);
  size_t size = rc == Z_STREAM_END ? z.total_out : n;
  zlib->deflateEnd(&z);
  return size;
}

// One sample that compresses is enough: the file holds data that does. An empty file has
// nothing to decide, and gpg's default stands.
bool SamplesShrink(const std::vector<std::string>& samples) {
  bool any = false;
  for (const auto& s : samples) {
    if (s.empty()) continue;
    any = true;
    size_t d = Deflated(s.data(), s.size());
    if (static_cast<double>(d) < kWorthRatio * static_cast<double>(s.size())) return true;
  }
  return !any;
}

}  // namespace

bool WorthCompressingBytes(const std::string& data) {
  if (CompressedFormat(data)) return false;
  std::vector<std::string> samples;
  for (size_t at = 0; at < data.size(); at += kSample) samples.push_back(data.substr(at, kSample));
  return SamplesShrink(samples);
}

bool WorthCompressing(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return true;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // Samples spread evenly from the first byte to the last, so that a file that only starts (or
  // ends) with incompressible data is still seen whole.
  std::vector<std::string> samples;
  const int count =
      size <= kSample * kSamples ? static_cast<int>((size + kSample - 1) / kSample) : kSamples;
  for (int i = 0; i < count; ++i) {
    uint64_t at = count == 1 || size <= kSample * kSamples
                      ? static_cast<uint64_t>(i) * kSample
                      : (size - kSample) * static_cast<uint64_t>(i) / (count - 1);
    std::string s(kSample, '\0');
    ssize_t r = pread(fd, s.data(), s.size(), static_cast<off_t>(at));
    if (r < 0) {
      close(fd);
      return true;
    }
    s.resize(static_cast<size_t>(r));
    if (i == 0 && CompressedFormat(s)) {
      close(fd);
      return false;
    }
    samples.push_back(std::move(s));
  }
  close(fd);
  return SamplesShrink(samples);
}

}  // namespace pgp
