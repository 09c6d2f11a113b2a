#include "pgp/system/temp_files.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace pgp {
namespace {

// Fixed room, since the signal handler may read it and may not allocate.
constexpr int kMaxTemps = 8;
char gTemps[kMaxTemps][4096];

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

}  // namespace

void RegisterTemp(const std::string& path) {
  for (auto& t : gTemps)
    if (!t[0] && path.size() < sizeof t) {
      std::memcpy(t, path.c_str(), path.size() + 1);
      return;
    }
}

void UnregisterTemp(const std::string& path) {
  for (auto& t : gTemps)
    if (t[0] && path == t) t[0] = 0;
}

void RemoveTempsFromSignal() {
  for (auto& t : gTemps)
    if (t[0] && unlink(t) != 0 && errno == EISDIR) RemoveFlatFolder(t);
}

std::string MakeTempFolder(const std::string& prefix) {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string pattern = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/" + prefix + ".XXXXXX";
  if (!mkdtemp(pattern.data())) return "";
  RegisterTemp(pattern);
  return pattern;
}

}  // namespace pgp
