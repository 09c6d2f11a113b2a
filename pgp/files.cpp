/*
 * Helpers for files, chief among them an output file that appears under its final name only when
 * complete. OutputFile writes to a temporary file beside the target; Commit renames it into place,
 * and destroying the object without a successful Commit removes it. The temporary name stays
 * registered for as long as the file may need removal. Failures come back as false, null or no
 * value, in most cases with a message in err.
 */
#include "files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "terminal.h"

namespace pgp {

std::string ErrnoText(int err) { return std::strerror(err); }

std::unique_ptr<OutputFile> OutputFile::Create(const std::string& finalPath, std::string& err) {
  size_t slash = finalPath.rfind('/');
  std::string dir = slash == std::string::npos ? "" : finalPath.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
  // The same folder keeps both names on one file system, which rename needs: "out/a.txt" gives
  // "out/.a.txt." and six characters that mkostemp fills in.
  std::string pattern = dir + "." + base + ".XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  // An interrupt between making the file and noting it down for removal would leave it behind.
  sigset_t ends, old;
  sigemptyset(&ends);
  sigaddset(&ends, SIGINT);
  sigaddset(&ends, SIGTERM);
  sigaddset(&ends, SIGHUP);
  sigprocmask(SIG_BLOCK, &ends, &old);
  int fd = mkostemp(buf.data(), O_CLOEXEC);
  // RegisterTemp and sigprocmask may change errno before the message below uses it.
  const int made = errno;
  if (fd >= 0) RegisterTemp(buf.data());
  sigprocmask(SIG_SETMASK, &old, nullptr);
  errno = made;
  if (fd < 0) {
    err = "Can't create a file in folder '" + (dir.empty() ? std::string(".") : dir) +
          "': " + ErrnoText(errno) + ".";
    return nullptr;
  }
  // New files get the usual permissions rather than mkstemp's 0600 only when
  // the umask allows; secret output stays private either way.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  std::string temp(buf.data());
  return std::unique_ptr<OutputFile>(new OutputFile(finalPath, temp, fd));
}

OutputFile::OutputFile(std::string finalPath, std::string temp, int fd)
    : final_(std::move(finalPath)), temp_(std::move(temp)), fd_(fd) {}

// A failed Commit leaves committed_ false, so its temporary file goes here too. The name is
// unregistered after the removal, so an interrupt in between still knows of it.
OutputFile::~OutputFile() {
  if (fd_ >= 0) close(fd_);
  if (!committed_) {
    unlink(temp_.c_str());
    UnregisterTemp(temp_);
  }
}

bool OutputFile::Write(const std::string& data, std::string& err) {
  const char* p = data.data();
  size_t n = data.size();
  // write may take only part: 4 of 10 bytes leaves 6 for the next round.
  while (n > 0) {
    ssize_t w = write(fd_, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      err = "Can't write '" + final_ + "': " + ErrnoText(errno) + ".";
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool OutputFile::Commit(std::string& err) {
  // The data goes to disk before the rename, so that a crash does not leave the final name on
  // contents never stored.
  if (fsync(fd_) != 0 || close(fd_) != 0) {
    fd_ = -1;
    err = "Can't write '" + final_ + "': " + ErrnoText(errno) + ".";
    return false;
  }
  fd_ = -1;
  // This replaces an existing file of that name in one step, without asking.
  if (rename(temp_.c_str(), final_.c_str()) != 0) {
    err = "Can't create '" + final_ + "': " + ErrnoText(errno) + ".";
    return false;
  }
  committed_ = true;
  UnregisterTemp(temp_);
  return true;
}

// lstat does not follow links, so one that points nowhere still counts as existing. IsRegularFile
// does follow them.
bool FileExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// An empty file gives an empty string; no value means that opening or reading failed.
std::optional<std::string> ReadWholeFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t r = read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      close(fd);
      return std::nullopt;
    }
    if (r == 0) break;
    data.append(buf, static_cast<size_t>(r));
  }
  close(fd);
  return data;
}

bool WipeFile(const std::string& path, std::string& err) {
  // O_NOFOLLOW refuses a symbolic link, whose target would be overwritten while only the link was
  // removed.
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    err = "Can't wipe '" + path + "': " + ErrnoText(errno) + ".";
    if (fd >= 0) close(fd);
    return false;
  }
  std::vector<char> zeros(65536, 0);
  // The size is taken once and overwritten from the start in pieces: 100000 bytes go as 65536 and
  // 34464 when each write is whole.
  off_t left = st.st_size;
  while (left > 0) {
    size_t n = left < static_cast<off_t>(zeros.size()) ? static_cast<size_t>(left) : zeros.size();
    ssize_t w = write(fd, zeros.data(), n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      err = "Can't wipe '" + path + "': " + ErrnoText(errno) + ".";
      close(fd);
      return false;
    }
    left -= w;
  }
  // The zeros are forced out before the name goes; otherwise the system could drop them unwritten
  // along with the file.
  if (fsync(fd) != 0 || close(fd) != 0 || unlink(path.c_str()) != 0) {
    err = "Can't wipe '" + path + "': " + ErrnoText(errno) + ".";
    return false;
  }
  return true;
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  // Without a current directory the path comes back as given. "." and ".." are not resolved.
  if (!getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

}  // namespace pgp
