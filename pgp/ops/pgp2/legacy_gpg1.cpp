// Finding gpg1, the old keyring files and gpg1's home, and one gpg1 run.
#include "pgp/ops/pgp2/legacy_gpg1.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "pgp/format/key_listing.h"
#include "pgp/format/packets.h"
#include "pgp/ops/key_lists.h"
#include "pgp/ops/pgp2/modern_keys.h"
#include "pgp/system/engine.h"
#include "pgp/system/files.h"
#include "pgp/system/keyrings.h"
#include "pgp/system/temp_files.h"

namespace pgp::legacy {
namespace {

void AddIfThere(std::vector<std::string>& v, const std::string& path) {
  if (!IsRegularFile(path)) return;
  std::string abs = AbsolutePath(path);
  if (std::find(v.begin(), v.end(), abs) == v.end()) v.push_back(abs);
}

}  // namespace

const char kEngine[] = "gpg1";
const char kNoEngine[] =
    "This is PGP 2 material, which only GnuPG 1.4 still reads: install the Debian package gnupg1.";

bool HaveEngine() { return !FindOnPath(kEngine).empty(); }

std::string GnupgHome() { return GnupgHomeDir(); }

EngineHome::EngineHome(bool create, bool ours) {
  std::string own = LegacyKeyringDir();
  if (create) mkdir(own.c_str(), 0700);
  struct stat st;
  if (ours && stat(own.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    path_ = own;
    return;
  }
  path_ = MakeTempFolder("pgp-gpg1");
  temp_ = !path_.empty();
}

namespace {

// A trust database as gpg1 makes it for a new home: its version record (with gpg1's default
// trust settings) and an empty hash table of 29 records, 40 bytes each. In memory, read and
// written by gpg1 through /proc/self/fd.
int FreshTrustDb() {
  int fd = memfd_create("trustdb", MFD_CLOEXEC);
  if (fd < 0) return -1;
  std::string db(30 * 40, '\0');
  const unsigned char version[] = {1, 'g', 'p', 'g', 3, 3, 1, 5, 1, 2};
  std::copy(std::begin(version), std::end(version), db.begin());
  auto now = static_cast<uint32_t>(std::time(nullptr));
  for (int i = 0; i < 4; ++i) db[12 + i] = static_cast<char>(now >> (24 - 8 * i));
  db[39] = 1;  // the hash table's first record
  for (size_t r = 1; r < 30; ++r) db[r * 40] = 10;
  if (write(fd, db.data(), db.size()) != static_cast<ssize_t>(db.size())) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

EngineHome::EngineHome(ReadingOnly) {
  std::string own = LegacyKeyringDir();
  struct stat st;
  if (stat(own.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    path_ = own;
    return;
  }
  trustFd_ = FreshTrustDb();
  // A folder that can't be made: gpg1 reads no options and writes nothing there.
  if (trustFd_ >= 0) path_ = "/proc/self/fd/6/home";
}

EngineHome::~EngineHome() {
  if (trustFd_ >= 0) close(trustFd_);
  if (!temp_) return;
  UnregisterTemp(path_);
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// The classic tool's folder, then ours.
Rings KnownRings() {
  Rings r;
  const char* pgppath = std::getenv("PGPPATH");
  if (pgppath && *pgppath) {
    AddIfThere(r.pub, std::string(pgppath) + "/pubring.pgp");
    AddIfThere(r.sec, std::string(pgppath) + "/secring.pgp");
  }
  AddIfThere(r.pub, LegacyKeyringDir() + "/pubring.pgp");
  AddIfThere(r.sec, LegacyKeyringDir() + "/secring.pgp");
  return r;
}

// A keyring named in a form, with the secret keyring that sits beside a pubring.pgp.
Rings NamedRings(const std::string& keyring) {
  Rings r;
  AddIfThere(r.pub, keyring);
  std::string abs = AbsolutePath(keyring);
  size_t slash = abs.rfind('/');
  if (abs.substr(slash + 1) == "pubring.pgp")
    AddIfThere(r.sec, abs.substr(0, slash + 1) + "secring.pgp");
  for (const auto& s : KnownRings().sec)
    if (std::find(r.sec.begin(), r.sec.end(), s) == r.sec.end()) r.sec.push_back(s);
  return r;
}

// One gpg1 run on the given keyrings, always in batch mode: a pass phrase,
// when one is given, goes over a pipe of its own. readOnly keeps gpg1 from
// locking or creating anything beside the keyrings.
ProcessResult RunGpg1(const EngineHome& home, const Rings& rings, std::vector<std::string> args,
                      bool readOnly, int outFd, const std::optional<std::string>& passphrase) {
  std::vector<std::string> argv = {kEngine,
                                   "--homedir",
                                   home.path(),
                                   "--no-options",
                                   "--no-tty",
                                   "--no-greeting",
                                   "--no-use-agent",
                                   "--batch",
                                   "--status-fd",
                                   "3",
                                   "--command-fd",
                                   "4",
                                   "--allow-weak-digest-algos",
                                   "--no-auto-check-trustdb",
                                   "--no-permission-warning",
                                   "--no-default-keyring"};
  if (readOnly) argv.push_back("--lock-never");
  if (home.trustFd() >= 0)
    argv.insert(argv.end(), {"--trustdb-name", "/proc/self/fd/6", "--no-random-seed-file"});
  if (passphrase) argv.insert(argv.end(), {"--passphrase-fd", "5"});
  for (const auto& p : rings.pub) argv.insert(argv.end(), {"--keyring", p});
  for (const auto& s : rings.sec) argv.insert(argv.end(), {"--secret-keyring", s});
  argv.insert(argv.end(), args.begin(), args.end());
  EngineCall call;
  call.extraFd = home.trustFd();
  call.outFd = outFd;
  call.passphrase = passphrase;
  return RunEngineArgv(argv, call);
}

std::optional<std::vector<KeyInfo>> List(const EngineHome& home, const Rings& rings,
                                         const std::string& pattern, bool withSigs,
                                         std::string& err) {
  std::vector<std::string> args = {"--with-colons", "--fixed-list-mode", "--with-fingerprint",
                                   withSigs ? "--list-sigs" : "--list-keys", "--"};
  if (!pattern.empty()) args.push_back(pattern);
  ProcessResult r = RunGpg1(home, rings, args, true);
  if (r.exitCode == 127) {
    err = "Can't start GnuPG 1.4 (gpg1): " + r.err;
    return std::nullopt;
  }
  auto keys = ParseColonListing(r.out);
  if (rings.sec.empty()) return keys;
  args[3] = "--list-secret-keys";
  ProcessResult s = RunGpg1(home, rings, args, true);
  for (const auto& sk : ParseColonListing(s.out))
    for (auto& k : keys)
      if (k.keyId == sk.keyId) k.hasSecret = true;
  return keys;
}

bool ModernKeyFor(const std::string& uid) {
  // Most recipients are told apart by reading gpg's keyring: no engine run to choose.
  switch (ModernKeyOnFile(GnupgHomeDir(), uid, std::time(nullptr))) {
    case ModernKey::Absent:
      return false;
    case ModernKey::Usable:
      return true;
    case ModernKey::Unsure:
      break;
  }
  // Revoked, expired and disabled show without the trust checks, which cost a big keyring dear.
  std::string err;
  auto keys = ListKeys(std::nullopt, uid, false, err, false);
  if (!keys) return false;
  for (const auto& k : *keys)
    if (k.CanEncrypt() && !k.Disabled() && !k.Revoked() && !k.Expired()) return true;
  return false;
}

// An old-style signature made with a key GnuPG 2 holds is GnuPG 2's to
// check, as it always was.
bool ModernSigner(const std::string& keyId) {
  std::string err;
  auto keys = ListKeys(std::nullopt, keyId, false, err, false);
  if (!keys) return false;
  for (const auto& k : *keys) {
    if (k.fingerprint.size() == 40 && k.keyId == keyId) return true;
    for (const auto& s : k.subkeys)
      if (s.keyId == keyId) return true;
  }
  return false;
}

WorkDir::WorkDir() : path(MakeTempFolder("pgp-legacy")) {}

WorkDir::~WorkDir() {
  if (path.empty()) return;
  UnregisterTemp(path);
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// An armored file's packets in a file of their own; the input itself when binary.
std::optional<std::string> Binary(const std::string& input, const WorkDir& work,
                                  const EngineHome& home, std::string& err) {
  auto head = [&] {
    FILE* f = std::fopen(input.c_str(), "rb");
    int c = f ? std::fgetc(f) : EOF;
    if (f) std::fclose(f);
    return c;
  }();
  if (head != EOF && (head & 0x80)) return input;
  std::string bin = work.path + "/binary";
  auto out = OutputFile::Create(bin, err);
  if (!out) return std::nullopt;
  ProcessResult r =
      RunGpg1(home, Rings{}, {"--dearmor", "--output", "-", "--", input}, true, out->fd());
  if (r.exitCode != 0) {
    err = FailureReason(r);
    return std::nullopt;
  }
  if (!out->Commit(err)) return std::nullopt;
  return bin;
}

std::string LegacyKeyringDir() { return GnupgHome() + "-pgp2"; }

}  // namespace pgp::legacy
