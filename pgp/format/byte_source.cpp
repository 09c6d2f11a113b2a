/*
 * Serves bytes from memory or a descriptor; a Read may give fewer than asked for.
 */
#include "pgp/format/byte_source.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pgp {

ssize_t StringSource::Read(char* buf, size_t n) {
  n = std::min(n, s_.size() - pos_);
  std::memcpy(buf, s_.data() + pos_, n);
  pos_ += n;
  return static_cast<ssize_t>(n);
}

ssize_t FdSource::Read(char* buf, size_t n) {
  for (;;) {
    ssize_t r = read(fd_, buf, n);
    // A signal that interrupts the read is no failure, so it is tried again.
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) error_ = std::strerror(errno);
    if (r > 0) count_ += static_cast<uint64_t>(r);
    return r;
  }
}

}  // namespace pgp
