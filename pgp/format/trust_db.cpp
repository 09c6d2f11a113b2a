#include "pgp/format/trust_db.h"

#include <cstring>
#include <string_view>

#include "pgp/format/packets.h"
#include "pgp/system/files.h"

namespace pgp {
namespace {

// Options that point gpg at other files, or make it judge times otherwise.
bool ConfigAllows(const std::string& path) {
  if (!FileExists(path)) return true;
  auto text = ReadWholeFile(path);
  if (!text) return false;
  static const char* const kOthers[] = {
      "keyring",     "primary-keyring",   "no-default-keyring",   "trustdb-name",
      "use-keyboxd", "faked-system-time", "ignore-time-conflict", "ignore-valid-from",
      "homedir",     "ignore-crc-error"};
  size_t pos = 0;
  while (pos < text->size()) {
    size_t end = text->find('\n', pos);
    if (end == std::string::npos) end = text->size();
    std::string_view line = std::string_view(*text).substr(pos, end - pos);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    for (const char* o : kOthers) {
      size_t n = std::strlen(o);
      if (line.substr(0, n) == o && (line.size() == n || std::strchr(" \t\r=", line[n])))
        return false;
    }
    pos = end + 1;
  }
  return true;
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

}  // namespace pgp
