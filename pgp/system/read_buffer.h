// A buffer that reads land in, left unfilled. A std::vector<char>(n) writes zeros over all of
// it first, so a 1 KiB message paid for every page of a 64 KiB buffer; this one touches only
// the pages a read fills.
#pragma once

#include <cstddef>
#include <memory>

namespace pgp {

class ReadBuffer {
 public:
  explicit ReadBuffer(size_t n) : bytes_(new char[n]), size_(n) {}
  char* data() { return bytes_.get(); }
  size_t size() const { return size_; }
  char& operator[](size_t i) { return bytes_[i]; }

 private:
  std::unique_ptr<char[]> bytes_;
  size_t size_;
};

}  // namespace pgp
