// An advisory lock that our runs take around a change they make by reading a value and writing
// it back, so that two runs at once never write over each other's change.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace pgp {

class FileLock {
 public:
  // Waits until the lock on path (a file made 0600 when missing) is ours; waiting is called once
  // first when another run holds it. nullptr and err set when the file can't be opened.
  static std::unique_ptr<FileLock> Take(const std::string& path,
                                        const std::function<void()>& waiting, std::string& err);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace pgp
