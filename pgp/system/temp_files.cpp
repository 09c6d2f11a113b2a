#include "pgp/system/temp_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pgp/system/signals_held.h"

namespace pgp {
namespace {

// Fixed room, since the signal handler may read it and may not allocate.
constexpr int kMaxTemps = 8;
char gTemps[kMaxTemps][4096];
// The open folder that holds each temporary folder's lock, or -1.
int gLocks[kMaxTemps] = {-1, -1, -1, -1, -1, -1, -1, -1};

// Our temporary folders' names start so (the prefixes we give start with it), and they hold this
// file from the moment their lock is taken: a folder that holds it and whose lock is free was left
// by a run that was killed.
constexpr char kPrefix[] = "pgp-";
constexpr char kInUse[] = ".pgp-in-use";

// Empties and removes a folder of plain files with system calls alone, since readdir and
// std::filesystem are not safe in a signal handler. Our folders hold no folders.
void RemoveFlatFolder(const char* path) {
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  alignas(8) char buf[4096];
  for (;;) {
    long n = syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (n <= 0) break;
    bool removed = false;
    for (long at = 0; at < n;) {
      struct Entry {
        uint64_t ino;
        int64_t off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
      };
      const Entry* e = reinterpret_cast<const Entry*>(buf + at);
      if (std::strcmp(e->name, ".") != 0 && std::strcmp(e->name, "..") != 0)
        removed |= unlinkat(fd, e->name, 0) == 0;
      at += e->reclen;
    }
    // Entries removed while reading may shift the rest: read from the start again.
    if (removed) lseek(fd, 0, SEEK_SET);
  }
  close(fd);
  rmdir(path);
}

int Register(const std::string& path) {
  for (int i = 0; i < kMaxTemps; ++i)
    if (!gTemps[i][0] && path.size() < sizeof gTemps[i]) {
      std::memcpy(gTemps[i], path.c_str(), path.size() + 1);
      return i;
    }
  return -1;
}

// Empties and removes the folder `name` in the open folder `dir` when it is one of ours that
// a killed run left: our own (not a symbolic link), holding the in-use file, and its lock free.
// Everything goes through the open folder, so a name swapped for a link meanwhile leads nowhere.
void SweepOne(int dir, const char* name) {
  int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st, mark;
  if (fstat(fd, &st) == 0 && st.st_uid == geteuid() &&
      fstatat(fd, kInUse, &mark, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(mark.st_mode) &&
      flock(fd, LOCK_EX | LOCK_NB) == 0) {
    std::vector<std::string> names;
    if (DIR* d = fdopendir(dup(fd))) {
      while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0 &&
            std::strcmp(e->d_name, kInUse) != 0)
          names.push_back(e->d_name);
      closedir(d);
    }
    bool emptied = true;
    for (const auto& n : names) emptied &= unlinkat(fd, n.c_str(), 0) == 0;
    // The mark goes last: a folder that could not be emptied is tried again by the next run.
    if (emptied && unlinkat(fd, kInUse, 0) == 0) unlinkat(dir, name, AT_REMOVEDIR);
  }
  close(fd);
}

// Removes the folders that runs killed before they could remove them left in `tmp`; once a run.
void SweepLeftFolders(const std::string& tmp) {
  static std::atomic<bool> swept{false};
  if (swept.exchange(true)) return;
  int dir = open(tmp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  std::vector<std::string> names;
  if (DIR* d = fdopendir(dup(dir))) {
    while (dirent* e = readdir(d))
      if (std::strncmp(e->d_name, kPrefix, sizeof kPrefix - 1) == 0 &&
          (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN))
        names.push_back(e->d_name);
    closedir(d);
  }
  for (const auto& n : names) SweepOne(dir, n.c_str());
  close(dir);
}

}  // namespace

void RegisterTemp(const std::string& path) { Register(path); }

void UnregisterTemp(const std::string& path) {
  for (int i = 0; i < kMaxTemps; ++i)
    if (gTemps[i][0] && path == gTemps[i]) {
      gTemps[i][0] = 0;
      if (gLocks[i] >= 0) close(gLocks[i]);
      gLocks[i] = -1;
    }
}

void RemoveTempsFromSignal() {
  for (auto& t : gTemps)
    if (t[0] && unlink(t) != 0 && errno == EISDIR) RemoveFlatFolder(t);
}

std::string TempDir() {
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir && *tmpdir ? tmpdir : "/tmp";
}

std::string MakeTempFolder(const std::string& prefix) {
  const std::string tmp = TempDir();
  SweepLeftFolders(tmp);
  std::string pattern = tmp + "/" + prefix + ".XXXXXX";
  // An interrupt between making the folder and noting it down for removal would leave it.
  SignalsHeld held;
  if (!mkdtemp(pattern.data())) return "";
  const int slot = Register(pattern);
  // The lock is held until the folder is unregistered, or the process ends however it ends;
  // the in-use file, made once the lock is held, tells a later run that the folder is its to
  // sweep when the lock is free. Without a lock the folder is only never swept.
  int fd = open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 && slot >= 0) {
    int mark = openat(fd, kInUse, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (mark >= 0) close(mark);
    gLocks[slot] = fd;
  } else if (fd >= 0) {
    close(fd);
  }
  return pattern;
}

}  // namespace pgp
