// Where the message readers get their bytes: a source read in pieces (a file descriptor, bytes
// in memory, or another reader such as the armor decoder or the inflater), and the two faults
// every reader of a message names the same way.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace pgp {

inline constexpr char kMessageIncomplete[] = "the message is incomplete";
inline constexpr char kMessageDamaged[] = "the message is damaged";

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to n bytes; 0 at the end; -1 on an error (then error() says what).
  virtual ssize_t Read(char* buf, size_t n) = 0;
  const std::string& error() const { return error_; }

 protected:
  // Notes why reading failed and gives Read's error result.
  ssize_t Fail(const std::string& why) {
    error_ = why;
    return -1;
  }
  std::string error_;
};

// Reads a file descriptor (a file or a pipe); counts what it has read.
class FdSource : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  ssize_t Read(char* buf, size_t n) override;
  uint64_t count() const { return count_; }

 private:
  int fd_;
  uint64_t count_ = 0;
};

// Reads bytes held in memory (s must outlive it).
class StringSource : public ByteSource {
 public:
  explicit StringSource(const std::string& s) : s_(s) {}
  ssize_t Read(char* buf, size_t n) override;

 private:
  const std::string& s_;
  size_t pos_ = 0;
};

}  // namespace pgp
