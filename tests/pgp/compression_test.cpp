// Which data is worth compressing before gpg encrypts or signs it.
#include "pgp/format/compression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "support/deflate.h"

namespace pgp {
namespace {

std::string RandomBytes(size_t n, unsigned seed = 1) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

std::string Text(size_t n) {
  std::string s;
  for (int i = 0; s.size() < n; ++i) s += "Line " + std::to_string(i) + " of an ordinary letter.\n";
  s.resize(n);
  return s;
}

std::string Gzipped(const std::string& data) { return cd::test::Deflated(data, 31); }

TEST(Compression, DecidedFromTheDataAndKnownFormats) {
  const size_t big = 3 * 1024 * 1024;  // more than the samples cover, so they are spread
  struct Case {
    const char* what;
    std::string data;
    bool worth;
  } cases[] = {
      {"text", Text(big), true},
      {"short text", "Dear Bob,\nthe meeting is at noon, at noon, at noon.\n", true},
      {"random bytes", RandomBytes(big), false},
      {"a little random", RandomBytes(700), false},
      {"zeros", std::string(big, '\0'), true},
      {"gzip of text", Gzipped(Text(big)), false},
      // The head says JPEG; nothing after it is looked at.
      {"JPEG head", std::string("\xff\xd8\xff\xe0", 4) + Text(4096), false},
      // A zip may store its members: the samples decide, not the head.
      {"zip holding text", "PK\x03\x04" + Text(big), true},
      {"zip holding random", "PK\x03\x04" + RandomBytes(big), false},
      // Random data with text only at its end, and text ending in random data: seen whole.
      {"random, then text", RandomBytes(big) + Text(200 * 1024), true},
      {"text, then random", Text(200 * 1024) + RandomBytes(big), true},
      {"empty", "", true},
  };
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/pgp-compression.XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir + "/data";
    std::ofstream(path, std::ios::binary) << c.data;
    EXPECT_EQ(WorthCompressing(path), c.worth);
    EXPECT_EQ(WorthCompressingBytes(c.data), c.worth);
    std::remove(path.c_str());
  }
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace pgp
