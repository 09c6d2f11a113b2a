#include "pgp/format/key_listing.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <vector>

#include "pgp/format/packets.h"
#include "pgp/system/agent.h"
#include "pgp/system/engine.h"
#include "pgp/system/files.h"
#include "pgp/system/temp_files.h"

namespace pgp {
namespace {

// The fields of one listing line, as views into it; a listing of a big keyring has tens of
// thousands of lines, so nothing is copied until a field is kept.
struct Fields {
  static constexpr size_t kMax = 21;
  std::string_view f[kMax];
  size_t n = 0;
  explicit Fields(std::string_view line) {
    size_t start = 0;
    while (n < kMax) {
      size_t c = line.find(':', start);
      f[n++] = line.substr(start, c == std::string_view::npos ? std::string_view::npos : c - start);
      if (c == std::string_view::npos) break;
      start = c + 1;
    }
  }
  std::string_view operator[](size_t i) const { return i < n ? f[i] : std::string_view(); }
};

// The listing escapes colons and control characters as \xHH.
std::string Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
      out.push_back(
          static_cast<char>(std::strtol(std::string(s.substr(i + 2, 2)).c_str(), nullptr, 16)));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string Field(const Fields& f, size_t i) { return std::string(f[i]); }
long Number(const Fields& f, size_t i) {
  long v = 0;
  std::string_view s = f[i];
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}
char Letter(const Fields& f, size_t i) {
  std::string_view s = f[i];
  return s.empty() ? '-' : s[0];
}

}  // namespace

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

 private:
  void Make() {
    tried_ = true;
    const char* tmpdir = std::getenv("TMPDIR");
    std::string pattern = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/pgp-trust.XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return;
    dir_ = buf.data();
    RegisterTemp(dir_);
    std::string copy = dir_ + "/trustdb.gpg";
    // No trust database yet: gpg makes a fresh one in the folder.
    if (auto data = ReadWholeFile(GnupgHomeDir() + "/trustdb.gpg")) {
      std::string err;
      auto out = OutputFile::Create(copy, err, OutputFile::Access::OwnerOnly);
      if (!out || !out->Write(*data, err) || !out->Commit(err)) return;
    }
    path_ = copy;
  }
  bool tried_ = false;
  std::string dir_, path_;
};

TrustCopy gTrustCopy;

}  // namespace

bool IsDefaultKeyring(const std::optional<std::string>& keyring) {
  return !keyring || keyring->empty() || *keyring == "pubring.pgp";
}

std::vector<std::string> KeyringArgs(const std::optional<std::string>& keyring, TrustDb trust) {
  if (IsDefaultKeyring(keyring)) return {};
  std::vector<std::string> args = {"--no-default-keyring", "--keyring", AbsolutePath(*keyring),
                                   "--no-auto-check-trustdb"};
  if (trust == TrustDb::Copy) {
    // Without a copy the trust check is still held back; only gpg's marks that one is due
    // (which the next run on the default keyring carries out in full) could then reach the
    // user's trust database.
    const std::string& copy = gTrustCopy.Path();
    if (!copy.empty()) args.insert(args.end(), {"--trustdb-name", copy});
  }
  return args;
}

bool NamesKeyring(const std::string& path) {
  if (IsKeyringFile(path)) return true;
  std::string kind = NodeKind(path);
  return !kind.empty() && kind != "a folder";
}

bool IsKeyringFile(const std::string& path) {
  if (!IsRegularFile(path)) return false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char head[12] = {0};
  ssize_t n = read(fd, head, sizeof head);
  close(fd);
  if (n >= 12 && head[8] == 'K' && head[9] == 'B' && head[10] == 'X' && head[11] == 'f')
    return true;
  // A key block starts with a public key packet (tag 6), in old or new format.
  return n >= 1 && PacketTag(head[0]) == 6;
}

std::vector<KeyInfo> ParseColonListing(const std::string& text) {
  std::vector<KeyInfo> keys;
  enum { None, Primary, Sub } last = None;
  size_t start = 0;
  const std::string_view all(text);
  while (start < all.size()) {
    size_t nl = all.find('\n', start);
    std::string_view line =
        all.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    start = nl == std::string::npos ? all.size() : nl + 1;
    Fields f(line);
    const std::string_view type = f[0];
    if (type == "pub" || type == "sec") {
      KeyInfo k;
      k.validity = Letter(f, 1);
      k.bits = static_cast<int>(Number(f, 2));
      k.algo = static_cast<int>(Number(f, 3));
      k.keyId = Field(f, 4);
      k.created = Number(f, 5);
      k.ownerTrust = Letter(f, 8);
      k.caps = Field(f, 11);
      k.curve = Field(f, 16);
      k.hasSecret = type == "sec";
      keys.push_back(std::move(k));
      last = Primary;
    } else if (keys.empty()) {
      continue;
    } else if (type == "fpr") {
      if (last == Primary && keys.back().fingerprint.empty()) keys.back().fingerprint = Field(f, 9);
    } else if (type == "grp") {
      if (last == Primary && keys.back().keygrip.empty()) keys.back().keygrip = Field(f, 9);
      if (last == Sub && keys.back().subkeys.back().keygrip.empty())
        keys.back().subkeys.back().keygrip = Field(f, 9);
    } else if (type == "uid") {
      UserId u;
      u.validity = Letter(f, 1);
      u.text = Unescape(f[9]);
      keys.back().uids.push_back(std::move(u));
    } else if (type == "sub" || type == "ssb") {
      SubKey s;
      s.bits = static_cast<int>(Number(f, 2));
      s.keyId = Field(f, 4);
      s.created = Number(f, 5);
      s.caps = Field(f, 11);
      keys.back().subkeys.push_back(std::move(s));
      last = Sub;
    } else if ((type == "sig" || type == "rev") && last == Primary && !keys.back().uids.empty()) {
      Signature s;
      s.keyId = Field(f, 4);
      s.created = Number(f, 5);
      s.signer = Unescape(f[9]);
      s.revocation = type == "rev";
      keys.back().uids.back().sigs.push_back(std::move(s));
    }
  }
  return keys;
}

static std::optional<std::vector<KeyInfo>> List(const std::vector<std::string>& args,
                                                const std::string& pattern, std::string& err) {
  EngineCall call;
  call.args = {"--with-colons", "--fixed-list-mode"};
  call.args.insert(call.args.end(), args.begin(), args.end());
  call.args.push_back("--");
  if (!pattern.empty()) call.args.push_back(pattern);
  ProcessResult r = RunEngine(call);
  // A pattern matching nothing makes the engine fail; that is an empty list.
  if (r.exitCode == 127) {
    err = FailureReason(r);
    return std::nullopt;
  }
  return ParseColonListing(r.out);
}

std::optional<std::vector<KeyInfo>> ListSecretKeys(const std::string& pattern, std::string& err) {
  return List({"--list-secret-keys"}, pattern, err);
}

std::optional<std::vector<KeyInfo>> ListKeys(const std::optional<std::string>& keyring,
                                             const std::string& pattern, bool withSigs,
                                             std::string& err, bool withTrust) {
  // The user's own keys are those whose keygrip the agent holds a secret for; asking the agent
  // once, while the keys are listed, costs far less than listing the secret keys as well.
  SecretKeygrips secrets;
  std::vector<std::string> args = KeyringArgs(keyring);
  args.push_back("--with-keygrip");
  if (!withTrust) args.push_back("--no-expensive-trust-checks");
  args.push_back(withSigs ? "--list-sigs" : "--list-keys");
  auto keys = List(args, pattern, err);
  if (!keys) return keys;
  const auto& held = secrets.Get();
  for (auto& k : *keys) {
    k.hasSecret = held.count(k.keygrip) > 0;
    for (const auto& s : k.subkeys) k.hasSecret = k.hasSecret || held.count(s.keygrip) > 0;
  }
  return keys;
}

std::string FormatDate(long t) {
  time_t tt = static_cast<time_t>(t);
  struct tm tmv;
  gmtime_r(&tt, &tmv);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tmv);
  return buf;
}

std::string FormatFingerprint(const std::string& fpr) {
  std::string out;
  for (size_t i = 0; i < fpr.size(); i += 4) {
    if (i) out += (i == fpr.size() / 2) ? "  " : " ";
    out += fpr.substr(i, 4);
  }
  return out;
}

}  // namespace pgp
