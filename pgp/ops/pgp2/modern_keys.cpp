// GnuPG's keyring read with our own reader, for the one question of whether gpg has a usable
// key for a recipient. Every doubt gives Unsure, and gpg is then asked as before: a wrong
// Usable would send a recipient whose modern key gpg refuses away from a good PGP 2 key.
#include "pgp/ops/pgp2/modern_keys.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "pgp/format/key_listing.h"
#include "pgp/format/packets.h"
#include "pgp/format/trust_db.h"
#include "pgp/system/agent.h"
#include "pgp/system/files.h"

namespace pgp::legacy {
namespace {

using Bytes = std::string_view;

unsigned U8(Bytes d, size_t i) { return static_cast<unsigned char>(d[i]); }
uint32_t Be16(Bytes d, size_t i) { return (U8(d, i) << 8) | U8(d, i + 1); }
uint32_t Be32(Bytes d, size_t i) { return (Be16(d, i) << 16) | Be16(d, i + 2); }

std::string Lower(Bytes s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// What gpg compares with user ids, as a piece to look for in them, in lower case. Patterns
// that gpg reads otherwise (key ids, fingerprints, keygrips, word lists) or folds otherwise
// (non-ASCII) have none.
std::optional<std::string> Needle(const std::string& pattern) {
  Bytes p = pattern;
  while (!p.empty() && p.front() == ' ') p.remove_prefix(1);
  if (p.empty() || p.rfind("0x", 0) == 0 || p.rfind("0X", 0) == 0) return std::nullopt;
  size_t hex = 0;
  for (char c : p) {
    if (c & 0x80) return std::nullopt;
    if (std::isxdigit(static_cast<unsigned char>(c))) ++hex;
  }
  if (hex >= 8 && hex + static_cast<size_t>(std::count(p.begin(), p.end(), ' ')) == p.size())
    return std::nullopt;
  // Exact, e-mail and substring forms all match a piece of a user id.
  if (std::strchr("<@=*.", p.front())) {
    bool mail = p.front() == '<';
    p.remove_prefix(1);
    if (mail && !p.empty() && p.back() == '>') p.remove_suffix(1);
  } else if (!std::isalnum(static_cast<unsigned char>(p.front()))) {
    return std::nullopt;
  }
  if (p.empty()) return std::nullopt;
  return Lower(p);
}

// Whether the bytes hold needle (in lower case) in any case.
bool Holds(Bytes bytes, const std::string& needle) {
  auto fold = [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  };
  return std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end(), fold) != bytes.end();
}

struct Packet {
  int tag;
  Bytes body;
};

// The packets one after another; nothing when a header can't be read. Keyrings hold no
// partial or open-ended lengths.
std::optional<std::vector<Packet>> Packets(Bytes d) {
  std::vector<Packet> out;
  size_t pos = 0;
  while (pos < d.size()) {
    const auto h =
        ReadPacketHeader(reinterpret_cast<const unsigned char*>(d.data()) + pos, d.size() - pos);
    if (!h || h->partial || h->toEnd || h->bodyLen > d.size() - pos - h->headerLen)
      return std::nullopt;
    out.push_back({h->tag, d.substr(pos + h->headerLen, static_cast<size_t>(h->bodyLen))});
    pos += h->headerLen + static_cast<size_t>(h->bodyLen);
  }
  return out;
}

// One key block's packets with its primary key's fingerprint (20 bytes; empty where the file
// keeps none).
struct Block {
  std::vector<Packet> packets;
  Bytes fpr;
};

// Whether a keybox blob names a user id holding needle: the blob lists where its user ids lie
// (after the key and serial number tables), so the rest of it needs no reading.
bool BlobMayMatch(Bytes blob, const std::string& needle) {
  size_t at = 20 + size_t{Be16(blob, 16)} * Be16(blob, 18);
  if (blob.size() < at + 2) return true;
  at += 2 + Be16(blob, at);
  if (blob.size() < at + 4) return true;
  size_t uids = Be16(blob, at), size = Be16(blob, at + 2);
  at += 4;
  if (size < 8 || blob.size() < at + uids * size) return true;
  for (size_t i = 0; i < uids; ++i, at += size) {
    size_t off = Be32(blob, at), len = Be32(blob, at + 4);
    if (off > blob.size() || len > blob.size() - off) return true;
    if (Holds(blob.substr(off, len), needle)) return true;
  }
  return false;
}

// A keybox: a header blob, then one blob per key, each naming its key block and fingerprints.
// An ephemeral blob (one gpg keeps apart from the usual ones) leaves us unsure.
// Only the blobs that wanted picks have their key blocks read.
std::optional<std::vector<Block>> KeyboxBlocks(Bytes d,
                                               const std::function<bool(Bytes blob)>& wanted) {
  std::vector<Block> out;
  size_t pos = 0;
  while (pos < d.size()) {
    if (d.size() - pos < 8) return std::nullopt;
    size_t len = Be32(d, pos);
    if (len < 8 || len > d.size() - pos) return std::nullopt;
    Bytes blob = d.substr(pos, len);
    pos += len;
    if (U8(blob, 4) != 2) continue;
    if (len < 20 || (Be16(blob, 6) & 2)) return std::nullopt;
    size_t off = Be32(blob, 8), size = Be32(blob, 12), keys = Be16(blob, 16);
    size_t info = Be16(blob, 18);
    if (off > len || size > len - off || keys == 0 || info < 20 || 20 + info > len)
      return std::nullopt;
    if (!wanted(blob)) continue;
    auto packets = Packets(blob.substr(off, size));
    if (!packets) return std::nullopt;
    out.push_back({std::move(*packets), blob.substr(20, 20)});
  }
  return out;
}

// A keyring of packets alone: a block starts at each primary key.
std::optional<std::vector<Block>> RingBlocks(Bytes d) {
  auto packets = Packets(d);
  if (!packets) return std::nullopt;
  std::vector<Block> out;
  for (const auto& p : *packets) {
    if (p.tag == 6 || out.empty()) out.push_back({});
    out.back().packets.push_back(p);
  }
  return out;
}

// The parts of a version 4 signature that tell whether it still holds and what it grants.
struct Sig {
  int type = -1;
  uint32_t created = 0, expires = 0, keyExpires = 0;
  int flags = -1;
  Bytes issuer, issuerFpr;
};

bool ReadSubpackets(Bytes d, Sig& s) {
  bool whole = false;
  for (const Subpacket& p : Subpackets(d, &whole)) {
    const Bytes sp = p.data;
    const int type = p.type;
    if (type == 2 && sp.size() >= 4) s.created = Be32(sp, 0);
    if (type == 3 && sp.size() >= 4) s.expires = Be32(sp, 0);
    if (type == 9 && sp.size() >= 4) s.keyExpires = Be32(sp, 0);
    if (type == 27 && !sp.empty()) s.flags = static_cast<int>(U8(sp, 0));
    if (type == 16 && sp.size() >= 8) s.issuer = sp.substr(0, 8);
    if (type == 33 && sp.size() >= 21) s.issuerFpr = sp.substr(1, 20);
  }
  return whole;
}

std::optional<Sig> ReadSig(Bytes b) {
  if (b.size() < 6 || U8(b, 0) != 4) return std::nullopt;
  Sig s;
  s.type = static_cast<int>(U8(b, 1));
  size_t pos = 4;
  for (int area = 0; area < 2; ++area) {
    if (b.size() - pos < 2) return std::nullopt;
    size_t len = Be16(b, pos);
    pos += 2;
    if (len > b.size() - pos || !ReadSubpackets(b.substr(pos, len), s)) return std::nullopt;
    pos += len;
  }
  return s;
}

bool EncryptionAlgo(unsigned a) { return a == 1 || a == 2 || a == 16 || a == 18; }
bool PrimaryAlgo(unsigned a) { return a == 1 || a == 17 || a == 19 || a == 22; }

struct Verdict {
  bool matches = false;
  bool usable = false;
};

// Walks a key block: does a user id match, and does an encryption key stand that no
// revocation, lapsed time or unread packet puts in doubt?
Verdict Judge(const Block& b, const std::string& needle, std::time_t now) {
  Verdict v;
  bool doubt = b.fpr.size() != 20, encrypts = false, onSubkey = false;
  uint32_t primaryTime = 0, keyTime = 0;
  unsigned keyAlgo = 0;
  auto t = static_cast<uint64_t>(now);
  for (const auto& p : b.packets) {
    if (p.tag == 6 || p.tag == 14) {
      // An older or newer key version is not judged: taken as matching, and unsure.
      if (p.body.size() < 6 || U8(p.body, 0) != 4) return {true, false};
      keyTime = Be32(p.body, 1);
      keyAlgo = U8(p.body, 5);
      onSubkey = p.tag == 14;
      if (p.tag == 6) primaryTime = keyTime;
      doubt = doubt || keyTime > t || (p.tag == 6 && !PrimaryAlgo(keyAlgo));
    } else if (p.tag == 13 || p.tag == 17) {
      if (p.tag == 13 && Lower(p.body).find(needle) != std::string::npos) v.matches = true;
      keyTime = primaryTime;
      onSubkey = false;
    } else if (p.tag == 2) {
      auto s = ReadSig(p.body);
      if (!s) {
        doubt = true;
        continue;
      }
      // Made by the primary key itself (its key id is the fingerprint's last 8 bytes).
      bool self = b.fpr.size() == 20 && (s->issuerFpr == b.fpr ||
                                         (s->issuer.size() == 8 && s->issuer == b.fpr.substr(12)));
      bool lapsed = (s->expires && uint64_t{s->created} + s->expires <= t) ||
                    (self && s->keyExpires && uint64_t{keyTime} + s->keyExpires <= t);
      doubt = doubt || lapsed || s->type == 0x20 || s->type == 0x28 || s->type == 0x30;
      bool grants = onSubkey ? s->type == 0x18 : (s->type >= 0x10 && s->type <= 0x13);
      if (self && grants && s->flags >= 0 && (s->flags & 0x0c) && EncryptionAlgo(keyAlgo))
        encrypts = true;
    }
  }
  v.usable = !doubt && encrypts;
  return v;
}

// Whether a keybox blob lists a key with one of these key ids: its key table holds each key's
// fingerprint, whose last 8 bytes are a version 4 key's id. A table we can't read picks the blob.
bool BlobHasKeyId(Bytes blob, const std::set<std::string>& ids) {
  size_t keys = Be16(blob, 16), size = Be16(blob, 18);
  if (size < 20 || blob.size() < 20 + keys * size) return true;
  for (size_t i = 0; i < keys; ++i)
    if (ids.count(HexBytes(std::string(blob.substr(20 + i * size + 12, 8))))) return true;
  return false;
}

// Whether the trust database marks the key disabled (or can't be read to tell).
bool Disabled(const std::optional<std::set<std::string>>& disabled, Bytes fpr) {
  return !disabled || disabled->contains(HexBytes(std::string(fpr)));
}

// A file mapped for reading: a keyring of thousands of keys is looked through in place.
struct Mapped {
  explicit Mapped(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0) return;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      size_ = static_cast<size_t>(st.st_size);
      void* p = size_ ? mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
      ok = size_ == 0 || p != MAP_FAILED;
      if (size_ && ok) {
        map_ = p;
        bytes = Bytes(static_cast<const char*>(p), size_);
      }
    }
    close(fd);
  }
  ~Mapped() {
    if (map_) munmap(map_, size_);
  }
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;
  bool ok = false;
  Bytes bytes;

 private:
  void* map_ = nullptr;
  size_t size_ = 0;
};

}  // namespace

ModernKey ModernKeyOnFile(const std::string& home, const std::string& pattern, std::time_t now) {
  auto needle = Needle(pattern);
  if (!needle || !EngineFilesWhereExpected(home)) return ModernKey::Unsure;
  std::string kbx = home + "/pubring.kbx", ring = home + "/pubring.gpg";
  bool keybox = FileExists(kbx);
  if (!keybox && !FileExists(ring)) return ModernKey::Absent;
  Mapped data(keybox ? kbx : ring);
  if (!data.ok) return ModernKey::Unsure;
  auto blocks =
      keybox ? KeyboxBlocks(data.bytes, [&](Bytes blob) { return BlobMayMatch(blob, *needle); })
             : RingBlocks(data.bytes);
  if (!blocks) return ModernKey::Unsure;
  bool matched = false;
  std::optional<std::set<std::string>> disabled;
  bool trustRead = false;
  for (const auto& b : *blocks) {
    Verdict v = Judge(b, *needle, now);
    if (!v.matches) continue;
    if (v.usable && !trustRead)
      disabled = DisabledInTrustDb(home + "/trustdb.gpg"), trustRead = true;
    if (v.usable && !Disabled(disabled, b.fpr)) return ModernKey::Usable;
    matched = true;
  }
  return matched ? ModernKey::Unsure : ModernKey::Absent;
}

std::optional<bool> SecretKeyOnFile(const std::string& home,
                                    const std::vector<std::string>& keyIds) {
  if (!EngineFilesWhereExpected(home)) return std::nullopt;
  std::string kbx = home + "/pubring.kbx", ring = home + "/pubring.gpg";
  bool keybox = FileExists(kbx);
  // No public key, no decryption: gpg finds the secret key through it.
  if (!keybox && !FileExists(ring)) return false;
  Mapped data(keybox ? kbx : ring);
  if (!data.ok) return std::nullopt;
  const std::set<std::string> ids(keyIds.begin(), keyIds.end());
  auto blocks = keybox
                    ? KeyboxBlocks(data.bytes, [&](Bytes blob) { return BlobHasKeyId(blob, ids); })
                    : RingBlocks(data.bytes);
  if (!blocks) return std::nullopt;
  std::vector<std::string> grips;
  bool unsure = false;
  for (const auto& b : *blocks)
    for (const auto& p : b.packets) {
      if (p.tag != 6 && p.tag != 14) continue;
      // gpg 2 keeps and uses no keys of other versions.
      auto names = V4KeyNames(p.body);
      if (!names || !ids.count(names->keyId)) continue;
      if (names->keygrip.empty())
        unsure = true;
      else
        grips.push_back(names->keygrip);
    }
  if (grips.empty()) return unsure ? std::nullopt : std::optional<bool>(false);
  SecretKeygrips agent;
  const auto& held = agent.Get();
  for (const auto& g : grips)
    if (held.count(g)) return true;
  return unsure ? std::nullopt : std::optional<bool>(false);
}

}  // namespace pgp::legacy
