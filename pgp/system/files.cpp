#include "pgp/system/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "edit/search_path.h"
#include "pgp/system/read_buffer.h"
#include "pgp/system/signals_held.h"
#include "pgp/system/temp_files.h"

namespace pgp {
namespace {

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string FolderName(const std::string& dir) { return dir.empty() ? std::string(".") : dir; }

// A name for the temporary link, beside the final name and hidden.
std::string TempName(const std::string& finalPath) {
  size_t slash = finalPath.rfind('/');
  std::string base = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
  static unsigned counter = 0;
  return FolderOf(finalPath) + "." + base + "." + std::to_string(getpid()) + "." +
         std::to_string(++counter);
}

bool SyncFolder(const std::string& dir) {
  int fd = open(FolderName(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0 || errno == EINVAL;
  close(fd);
  return ok;
}

}  // namespace

std::string ErrnoText(int err) { return std::strerror(err); }

namespace {

// An existing output that is not a regular file, opened to be written in place; -1 and err set
// when it can't be. Opened without blocking so that a FIFO nobody reads from is refused, not
// waited on. The name may have been swapped since it was looked at (seen): a symbolic link put
// there is not followed, and what was opened must be the very node seen.
int OpenInPlace(const std::string& finalPath, const struct stat& seen, std::string& err) {
  if (auto why = OutputRefusal(finalPath)) {
    err = why->line;
    return -1;
  }
  const std::string swapped = "Can't write '" + finalPath + "': it was replaced while opening it.";
  int fd = open(finalPath.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    err = errno == ENXIO   ? "Can't write '" + finalPath + "': nothing is reading from it."
          : errno == ELOOP ? swapped
                           : "Can't write '" + finalPath + "': " + ErrnoText(errno) + ".";
    return -1;
  }
  struct stat opened;
  if (fstat(fd, &opened) != 0 || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino ||
      (opened.st_mode & S_IFMT) != (seen.st_mode & S_IFMT)) {
    close(fd);
    err = swapped;
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// For file systems without unnamed files: a file under a hidden temporary name in dir (temp),
// removed on every end the signal handlers can see; -1 and err set when it can't be made.
int OpenHidden(const std::string& finalPath, const std::string& dir, mode_t mode, std::string& temp,
               std::string& err) {
  std::string pattern = dir + "." + finalPath.substr(dir.size()) + ".XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  int fd, made;
  {
    // An interrupt between making the file and noting it down for removal would leave it behind.
    SignalsHeld held;
    fd = mkostemp(buf.data(), O_CLOEXEC);
    made = errno;
    if (fd >= 0) RegisterTemp(buf.data());
  }
  if (fd < 0) {
    err = "Can't create a file in folder '" + FolderName(dir) + "': " + ErrnoText(made) + ".";
    return -1;
  }
  temp = buf.data();
  fchmod(fd, mode);
  return fd;
}

}  // namespace

std::unique_ptr<OutputFile> OutputFile::Create(const std::string& finalPath, std::string& err,
                                               Access access) {
  // MoveTo makes its new file the same way.
  auto noted = [access](OutputFile* f) {
    f->access_ = access;
    return std::unique_ptr<OutputFile>(f);
  };
  std::string dir = FolderOf(finalPath);
  mode_t mask = umask(0);
  umask(mask);
  mode_t mode = access == Access::OwnerOnly ? 0600 : (0666 & ~mask);

  struct stat seen;
  if (lstat(finalPath.c_str(), &seen) == 0 && !S_ISREG(seen.st_mode) && !S_ISLNK(seen.st_mode)) {
    int fd = OpenInPlace(finalPath, seen, err);
    return fd < 0 ? nullptr : noted(new OutputFile(finalPath, dir, "", fd, true));
  }
  // A file without a name leaves nothing behind however the run ends, even killed. It is named
  // through /proc at the end, so without /proc a hidden temporary name is used instead.
  int fd = ::access("/proc/self/fd", X_OK) == 0
               ? open(FolderName(dir).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode)
               : (errno = EOPNOTSUPP, -1);
  if (fd >= 0) {
    fchmod(fd, mode);
    return noted(new OutputFile(finalPath, dir, "", fd, false));
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    err = "Can't create a file in folder '" + FolderName(dir) + "': " + ErrnoText(errno) + ".";
    return nullptr;
  }
  std::string temp;
  fd = OpenHidden(finalPath, dir, mode, temp, err);
  return fd < 0 ? nullptr : noted(new OutputFile(finalPath, dir, temp, fd, false));
}

OutputFile::OutputFile(std::string finalPath, std::string dir, std::string temp, int fd,
                       bool inPlace)
    : final_(std::move(finalPath)),
      dir_(std::move(dir)),
      temp_(std::move(temp)),
      fd_(fd),
      inPlace_(inPlace) {}

OutputFile::~OutputFile() {
  if (fd_ >= 0) close(fd_);
  if (!committed_ && !temp_.empty()) {
    unlink(temp_.c_str());
    UnregisterTemp(temp_);
  }
}

std::string OutputFile::path() const {
  if (inPlace_) return final_;
  if (!temp_.empty()) return temp_;
  return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd_);
}

void OutputFile::Swap(OutputFile& o) {
  std::swap(final_, o.final_);
  std::swap(dir_, o.dir_);
  std::swap(temp_, o.temp_);
  std::swap(fd_, o.fd_);
  std::swap(inPlace_, o.inPlace_);
  std::swap(committed_, o.committed_);
  std::swap(access_, o.access_);
}

bool OutputFile::MoveTo(const std::string& finalPath, std::string& err) {
  if (finalPath == final_) return true;
  if (inPlace_) {
    // Never happens by design: a device's output is chosen before anything is written.
    err = "Can't write '" + finalPath + "': the output went to '" + final_ + "' already.";
    return false;
  }
  std::string dir = FolderOf(finalPath);
  struct stat mine, folder;
  // On the same file system the file keeps its bytes and only its final name changes: the link
  // or rename at Commit works across folders there, and replaces a file the user agreed to.
  if (!IsSpecialFile(finalPath) && fstat(fd_, &mine) == 0 &&
      stat(FolderName(dir).c_str(), &folder) == 0 && S_ISDIR(folder.st_mode) &&
      folder.st_dev == mine.st_dev && ::access(FolderName(dir).c_str(), W_OK | X_OK) == 0) {
    final_ = finalPath;
    dir_ = dir;
    return true;
  }
  // Elsewhere (another file system, a device) the bytes are copied into a new output.
  auto other = Create(finalPath, err, access_);
  if (!other) return false;
  ReadBuffer buf(1 << 16);
  off_t at = 0;
  for (;;) {
    ssize_t r = pread(fd_, buf.data(), buf.size(), at);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      err = "Can't read back what was written for '" + final_ + "': " + ErrnoText(errno) + ".";
      return false;
    }
    if (r == 0) break;
    if (!other->Write(buf.data(), static_cast<size_t>(r), err)) return false;
    at += r;
  }
  Swap(*other);
  return true;
}

bool OutputFile::Write(const std::string& data, std::string& err) {
  return Write(data.data(), data.size(), err);
}

bool OutputFile::Write(const char* p, size_t n, std::string& err) {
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

// Gives the unnamed file a name: the final one when it is free, else a temporary one that the
// rename then moves over the old file.
bool OutputFile::Link(std::string& err) {
  if (!temp_.empty()) return true;
  std::string proc = "/proc/self/fd/" + std::to_string(fd_);
  if (!FileExists(final_) &&
      linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, final_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    committed_ = true;
    return true;
  }
  std::string temp = TempName(final_);
  RegisterTemp(temp);
  if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    UnregisterTemp(temp);
    err = "Can't create '" + final_ + "': " + ErrnoText(errno) + ".";
    return false;
  }
  temp_ = temp;
  return true;
}

bool OutputFile::Commit(std::string& err, bool syncFolder) {
  if (inPlace_) {
    committed_ = true;
    int rc = close(fd_);
    fd_ = -1;
    if (rc != 0) {
      err = "Can't write '" + final_ + "': " + ErrnoText(errno) + ".";
      return false;
    }
    return true;
  }
  if (fsync(fd_) != 0) {
    err = "Can't write '" + final_ + "': " + ErrnoText(errno) + ".";
    return false;
  }
  if (!Link(err)) return false;
  if (close(fd_) != 0) {
    fd_ = -1;
    err = "Can't write '" + final_ + "': " + ErrnoText(errno) + ".";
    if (committed_ && temp_.empty()) unlink(final_.c_str());
    committed_ = false;
    return false;
  }
  fd_ = -1;
  if (!committed_) {
    if (rename(temp_.c_str(), final_.c_str()) != 0) {
      err = "Can't create '" + final_ + "': " + ErrnoText(errno) + ".";
      return false;
    }
    committed_ = true;
    UnregisterTemp(temp_);
  }
  if (syncFolder && !SyncFolder(dir_)) {
    err = "Can't flush folder '" + FolderName(dir_) + "': " + ErrnoText(errno) + ".";
    return false;
  }
  return true;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  return cd::FindProgram(name, path && *path ? path : "/usr/bin:/bin").value_or("");
}

bool IsSpecialFile(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode);
}

static std::string KindOf(mode_t mode) {
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISSOCK(mode)) return "a socket";
  return S_ISREG(mode) ? "" : "not a regular file";
}

std::string NodeKind(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? KindOf(st.st_mode) : "";
}

std::optional<Refusal> OutputRefusal(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISSOCK(st.st_mode)))
    return std::nullopt;
  return Refusal{"Can't write '" + path + "': it is " + KindOf(st.st_mode) + "."};
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

off_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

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

bool SendAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool WipeFile(const std::string& path, std::string& err) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    err = "Can't wipe '" + path + "': " + ErrnoText(errno) + ".";
    if (fd >= 0) close(fd);
    return false;
  }
  std::vector<char> zeros(65536, 0);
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
  if (fsync(fd) != 0 || close(fd) != 0 || unlink(path.c_str()) != 0) {
    err = "Can't wipe '" + path + "': " + ErrnoText(errno) + ".";
    return false;
  }
  return true;
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

}  // namespace pgp
