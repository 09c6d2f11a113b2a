#include "pgp/format/trust_db.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "pgp/format/packets.h"
#include "pgp/system/files.h"

namespace pgp {
namespace {

// Calls each(name) for the option each line of a configuration file sets; false when the file
// can't be read or each says no.
template <typename Each>
bool EachOption(const std::string& path, Each each) {
  if (!FileExists(path)) return true;
  auto text = ReadWholeFile(path);
  if (!text) return false;
  size_t pos = 0;
  while (pos < text->size()) {
    size_t end = text->find('\n', pos);
    if (end == std::string::npos) end = text->size();
    std::string_view line = std::string_view(*text).substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#' || line.front() == '\r') continue;
    size_t n = 0;
    while (n < line.size() && !std::strchr(" \t\r=", line[n])) ++n;
    if (!each(line.substr(0, n))) return false;
  }
  return true;
}

// Options that point gpg at other files, or make it judge times otherwise.
bool ConfigAllows(const std::string& path) {
  static const char* const kOthers[] = {
      "keyring",     "primary-keyring",   "no-default-keyring",   "trustdb-name",
      "use-keyboxd", "faked-system-time", "ignore-time-conflict", "ignore-valid-from",
      "homedir",     "ignore-crc-error"};
  return EachOption(path, [](std::string_view name) {
    for (const char* o : kOthers)
      if (name == o) return false;
    return true;
  });
}

// Options that change nothing a signature check says: where keys are looked up and sent, how
// listings and the engine's own messages look, and what new keys, signatures and messages use.
// Every other one may (the trust model, its numbers, fetching a missing key, weak digests...).
bool ConfigKeepsValidity(const std::string& path) {
  static const char* const kHarmless[] = {
      "armor",
      "ask-cert-level",
      "auto-key-locate",
      "batch",
      "cert-digest-algo",
      "charset",
      "default-cert-level",
      "default-key",
      "default-new-key-algo",
      "default-preference-list",
      "default-recipient",
      "default-recipient-self",
      "display-charset",
      "encrypt-to",
      "expert",
      "fixed-list-mode",
      "keyid-format",
      "keyserver",
      "list-options",
      "no-auto-key-retrieve",
      "no-comments",
      "no-emit-version",
      "no-greeting",
      "no-symkey-cache",
      "no-tty",
      "personal-cipher-preferences",
      "personal-compress-preferences",
      "personal-digest-preferences",
      "pinentry-mode",
      "quiet",
      "s2k-cipher-algo",
      "s2k-count",
      "s2k-digest-algo",
      "throw-keyids",
      "use-agent",
      "utf8-strings",
      "with-fingerprint",
      "with-keygrip",
      "with-subkey-fingerprint",
  };
  return EachOption(path, [](std::string_view name) {
    for (const char* o : kHarmless)
      if (name == o) return true;
    return false;
  });
}

// Fields of the trust database's records (gpg's tdbio): each record is 40 bytes, its type first.
constexpr size_t kRecord = 40;
constexpr char kVersionRecord = 1, kTrustRecord = 12, kValidRecord = 13;

// The 20 bytes at db[at] are the key of this fingerprint (40 hex digits, either case).
bool SameFingerprint(const std::string& db, size_t at, const std::string& hex) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < 20; ++i) {
    const auto b = static_cast<unsigned char>(db[at + i]);
    if (std::toupper(static_cast<unsigned char>(hex[2 * i])) != kDigits[b >> 4] ||
        std::toupper(static_cast<unsigned char>(hex[2 * i + 1])) != kDigits[b & 15])
      return false;
  }
  return true;
}

uint32_t Number(const std::string& db, size_t at) {
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(db[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

}  // namespace

std::optional<std::set<std::string>> DisabledInTrustDb(const std::string& path) {
  std::set<std::string> disabled;
  if (!FileExists(path)) return disabled;
  auto db = ReadWholeFile(path);
  // 40-byte records, the first a version record (type 1).
  if (!db || db->size() % 40 != 0 || db->empty() || (*db)[0] != 1) return std::nullopt;
  // A trust record (type 12) holds the key's fingerprint, then its owner trust, whose bit 0x80
  // is the disabled mark.
  for (size_t at = 0; at < db->size(); at += 40)
    if ((*db)[at] == 12 && (static_cast<unsigned char>((*db)[at + 22]) & 0x80))
      disabled.insert(HexBytes(db->substr(at + 2, 20)));
  return disabled;
}

bool EngineFilesWhereExpected(const std::string& home) {
  return ConfigAllows(home + "/gpg.conf") && ConfigAllows(home + "/common.conf");
}

bool EngineOptionsKeepValidity(const std::string& home) {
  // gpg reads the first of its version's own file, then gpg.conf: those are not looked into.
  if (FileExists(home + "/gpg.conf-2.2") || FileExists(home + "/gpg.conf-2")) return false;
  return ConfigKeepsValidity(home + "/gpg.conf") && ConfigKeepsValidity(home + "/common.conf");
}

std::optional<TrustDatabase> TrustDatabase::Read(const std::string& path) {
  if (!FileExists(path)) return std::nullopt;
  auto db = ReadWholeFile(path);
  if (!db || db->empty() || db->size() % kRecord != 0 || (*db)[0] != kVersionRecord ||
      db->compare(1, 3, "gpg") != 0)
    return std::nullopt;
  return TrustDatabase(std::move(*db));
}

// The version record: format 3; marginals, completes, certification depth, trust model and
// least certification level; then the time of its making and of the next check due (0: none).
bool TrustDatabase::UsualModel() const {
  const auto byte = [this](size_t i) { return static_cast<unsigned char>(db_[i]); };
  constexpr unsigned kPgpModel = 1;
  return byte(4) == 3 && byte(5) == 3 && byte(6) == 1 && byte(7) == 5 && byte(8) == kPgpModel &&
         byte(9) == 2;
}

bool TrustDatabase::Current(int64_t now) const {
  if (!UsualModel()) return false;
  const uint32_t nextCheck = Number(db_, 16);
  return nextCheck == 0 || static_cast<int64_t>(nextCheck) > now;
}

size_t TrustDatabase::TrustRecord(const std::string& fingerprint) const {
  if (fingerprint.size() != 40) return 0;
  for (size_t at = kRecord; at + kRecord <= db_.size(); at += kRecord)
    if (db_[at] == kTrustRecord && SameFingerprint(db_, at + 2, fingerprint)) return at;
  return 0;
}

KeyValidity TrustDatabase::Validity(const std::string& fingerprint) const {
  // A trust record: the key's fingerprint, its owner trust (the low four bits the level), and
  // the number of the first of its valid records, one per user id, each naming the next.
  const size_t at = TrustRecord(fingerprint);
  if (at == 0) return KeyValidity::Unknown;
  constexpr unsigned kMask = 15;
  if ((static_cast<unsigned char>(db_[at + 22]) & kMask) ==
      static_cast<unsigned>(KeyValidity::Never))
    return KeyValidity::Never;
  unsigned best = 0;
  uint32_t next = Number(db_, at + 26);
  // A damaged chain could loop: no key has more user ids than the database has records.
  for (size_t steps = 0; next != 0 && steps < db_.size() / kRecord; ++steps) {
    const size_t v = static_cast<size_t>(next) * kRecord;
    if (v + kRecord > db_.size() || db_[v] != kValidRecord) break;
    best = std::max(best, static_cast<unsigned char>(db_[v + 22]) & kMask);
    next = Number(db_, v + 23);
  }
  return static_cast<KeyValidity>(best);
}

bool TrustDatabase::Disabled(const std::string& fingerprint) const {
  const size_t at = TrustRecord(fingerprint);
  return at != 0 && (static_cast<unsigned char>(db_[at + 22]) & 0x80);
}

}  // namespace pgp
