#include "pgp/system/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "pgp/system/files.h"

namespace pgp {

std::unique_ptr<FileLock> FileLock::Take(const std::string& path,
                                         const std::function<void()>& waiting, std::string& err) {
  // Close-on-exec: a program run while the lock is held must not keep it after we let go.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    err = "Can't open the lock file '" + path + "': " + ErrnoText(errno) + ".";
    return nullptr;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      err = "Can't lock '" + path + "': " + ErrnoText(errno) + ".";
      close(fd);
      return nullptr;
    }
    if (waiting) waiting();
    while (flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      err = "Can't lock '" + path + "': " + ErrnoText(errno) + ".";
      close(fd);
      return nullptr;
    }
  }
  return std::unique_ptr<FileLock>(new FileLock(fd));
}

FileLock::~FileLock() { close(fd_); }  // closing the only descriptor lets the lock go

}  // namespace pgp
