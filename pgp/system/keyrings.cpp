#include "pgp/system/keyrings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pgp/system/files.h"
#include "pgp/system/temp_files.h"

namespace pgp {

std::string GnupgHomeDir() {
  const char* env = std::getenv("GNUPGHOME");
  std::string home;
  if (env && *env) {
    home = env;
  } else {
    const char* h = std::getenv("HOME");
    home = std::string(h && *h ? h : ".") + "/.gnupg";
  }
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home;
}

namespace {

// The copy of the user's trust database that runs on named keyrings work on, in a folder of its
// own; removed when the run ends, and by the signal handlers on an interrupt.
class TrustCopy {
 public:
  ~TrustCopy() {
    if (dir_.empty()) return;
    UnregisterTemp(dir_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Empty when no folder can be made.
  const std::string& Path() {
    if (!tried_) Make();
    return path_;
  }
  // Why the copy can't be made, or empty.
  const std::string& Why() {
    if (!tried_) Make();
    return refusal_;
  }

 private:
  void Make() {
    tried_ = true;
    dir_ = MakeTempFolder("pgp-trust");
    if (dir_.empty()) return Refuse(errno);
    std::string copy = dir_ + "/trustdb.gpg";
    // No trust database yet: gpg makes a fresh one in the folder.
    if (auto data = ReadWholeFile(GnupgHomeDir() + "/trustdb.gpg")) {
      int fd = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) return Refuse(errno);
      for (size_t at = 0; at < data->size();) {
        ssize_t w = write(fd, data->data() + at, data->size() - at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          int err = w < 0 ? errno : ENOSPC;
          close(fd);
          return Refuse(err);
        }
        at += static_cast<size_t>(w);
      }
      if (close(fd) != 0) return Refuse(errno);
    }
    path_ = copy;
  }
  void Refuse(int err) {
    const char* set = std::getenv("TMPDIR");
    refusal_ = "Can't make a private copy of the trust database in " +
               std::string(set && *set ? "TMPDIR " : "") + "'" + TempDir() +
               "': " + ErrnoText(err) + ".";
  }
  bool tried_ = false;
  std::string dir_, path_, refusal_;
};

TrustCopy gTrustCopy;

}  // namespace

std::optional<Refusal> TrustCopyRefused() {
  const std::string& why = gTrustCopy.Why();
  if (why.empty()) return std::nullopt;
  return Refusal{why};
}

bool IsDefaultKeyring(const std::optional<std::string>& keyring) {
  return !keyring || keyring->empty() || *keyring == "pubring.pgp";
}

std::vector<std::string> KeyringArgs(const std::optional<std::string>& keyring, TrustDb trust) {
  if (IsDefaultKeyring(keyring)) return {};
  std::vector<std::string> args = {"--no-default-keyring", "--keyring", AbsolutePath(*keyring),
                                   "--no-auto-check-trustdb"};
  if (trust == TrustDb::Copy) {
    // A run that can't have its copy is refused before it gets here (TrustCopyRefused).
    const std::string& copy = gTrustCopy.Path();
    if (!copy.empty()) args.insert(args.end(), {"--trustdb-name", copy});
  }
  return args;
}

}  // namespace pgp
