// The PGP 2 keyrings read by our own packet reader, and the signatures only their keys can
// check.
#include "pgp/ops/pgp2/old_keyrings.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>

#include "pgp/format/key_listing.h"
#include "pgp/format/packets.h"
#include "pgp/format/trust_db.h"
#include "pgp/system/files.h"
#include "pgp/system/visible_text.h"

namespace pgp {
namespace {

using namespace legacy;

// The key id of a version 3 RSA key packet's body: version, time, validity, algorithm, then n,
// whose low 64 bits are the key id. Empty for any other packet.
std::string V3KeyId(const Packet& p) {
  const std::string& b = p.body;
  if ((p.tag != 6 && p.tag != 5) || b.size() <= 10 || (b[0] != 2 && b[0] != 3)) return "";
  size_t bits = (static_cast<unsigned char>(b[8]) << 8) | static_cast<unsigned char>(b[9]);
  size_t bytes = (bits + 7) / 8;
  if (bytes < 8 || 10 + bytes > b.size()) return "";
  return HexBytes(b.substr(10 + bytes - 8, 8));
}

// Whether a key id is on the PGP 2 keyrings (and not GnuPG's), so gpg1 must check its signature.
bool OldSigner(const std::string& keyId, const EngineHome& home) {
  // A key the old keyrings can't hold needs no engine run to rule out.
  if (keyId.empty() || OffOldKeyrings(keyId) || ModernSigner(keyId)) return false;
  Rings rings = KnownRings();
  if (rings.pub.empty() || !HaveEngine()) return false;
  std::string err;
  auto keys = List(home, rings, "0x" + keyId, false, err);
  return keys && !keys->empty();
}

}  // namespace

bool SignedByOldKey(const std::vector<std::string>& keyIds) {
  if (keyIds.empty() || KnownRings().pub.empty() || !HaveEngine()) return false;
  EngineHome home{EngineHome::ReadingOnly{}};
  if (!home.Ok()) return false;
  for (const auto& id : keyIds)
    if (OldSigner(id, home)) return true;
  return false;
}

std::optional<bool> VerifyOldSignature(const std::string& signer, const std::string& sigPath,
                                       const std::string& textPath, const EngineHome& home) {
  if (!OldSigner(signer, home)) return std::nullopt;
  ProcessResult r = RunGpg1(home, KnownRings(), {"--verify", "--", sigPath, textPath}, true);
  return ReportLegacySignatures(r) && r.exitCode == 0 && r.verdict.GoodSignature();
}

bool OnOldKeyring(const std::string& keyId) {
  if (keyId.size() != 16) return false;
  std::string want = keyId;
  for (char& c : want) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const auto& ring : KnownRings().pub) {
    auto data = ReadWholeFile(ring);
    if (!data) continue;
    size_t pos = 0;
    while (pos < data->size()) {
      auto p = PacketAt(*data, pos);
      if (!p || p->end <= pos) break;
      if (V3KeyId(*p) == want) return true;
      pos = p->end;
    }
  }
  return false;
}

namespace {

// Whether our reader can tell that no key on these keyring files has this key id.
bool OffRings(const std::vector<std::string>& rings, const std::string& keyId) {
  if (keyId.size() != 16) return false;
  std::string want = keyId;
  for (char& c : want) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const auto& ring : rings) {
    auto data = ReadWholeFile(ring);
    if (!data) return false;
    for (size_t pos = 0; pos < data->size();) {
      auto p = PacketAt(*data, pos);
      if (!p || p->end <= pos) return false;
      bool key = p->tag == 6 || p->tag == 14 || p->tag == 5 || p->tag == 7;
      if (key && (V3KeyId(*p).empty() || V3KeyId(*p) == want)) return false;
      pos = p->end;
    }
  }
  return true;
}

}  // namespace

bool OffOldKeyrings(const std::string& keyId) { return OffRings(KnownRings().pub, keyId); }

bool OffOldRings(const std::string& keyId) {
  Rings rings = KnownRings();
  // A recipient left unnamed may be any secret key there.
  if (keyId == "0000000000000000") return rings.sec.empty();
  return OffRings(rings.pub, keyId) && OffRings(rings.sec, keyId);
}

bool MayBeOnOldKeyring(const std::string& pattern) {
  auto lower = [](std::string t) {
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
  };
  std::string want = pattern;
  // The forms gpg1 matches otherwise than by a piece of a user id (key ids, fingerprints,
  // non-ASCII case folding) are left to gpg1 itself.
  bool hex =
      want.size() >= 8 && std::all_of(want.begin(), want.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) || c == 'x' || c == 'X' || c == ' ';
      });
  if (want.empty() || hex || want.rfind("0x", 0) == 0 || want.rfind("0X", 0) == 0 ||
      std::any_of(want.begin(), want.end(), [](char c) { return c & 0x80; }))
    return true;
  while (!want.empty() && std::strchr("<=@*+", want.front())) want.erase(0, 1);
  while (!want.empty() && want.back() == '>') want.pop_back();
  want = lower(want);
  for (const auto& ring : KnownRings().pub) {
    // Past damage anything may stand: gpg1 is asked, and the damage said.
    if (!OldKeyringFault(ring).empty()) return true;
    auto data = ReadWholeFile(ring);
    if (!data) return true;
    size_t pos = 0;
    while (pos < data->size()) {
      auto p = PacketAt(*data, pos);
      if (!p || p->end <= pos) return true;  // not read to its end: gpg1 is asked
      if (p->tag == 13 && lower(p->body).find(want) != std::string::npos) return true;
      pos = p->end;
    }
  }
  return false;
}

namespace {

// A plain piece of a user id, the form gpg1 matches by a search in any ASCII case: no key id,
// fingerprint, mail address or other form marked by its first character, and ASCII only.
bool PlainPattern(const std::string& p) {
  if (p.empty() || std::strchr("<=@*+#&.%", p.front()) || p.rfind("0x", 0) == 0 ||
      p.rfind("0X", 0) == 0)
    return false;
  if (std::any_of(p.begin(), p.end(), [](char c) { return (c & 0x80) || c == 0; })) return false;
  // Eight or more hex digits may be read as a key id or fingerprint.
  return !(p.size() >= 8 && std::all_of(p.begin(), p.end(), [](char c) {
             return std::isxdigit(static_cast<unsigned char>(c)) || c == ' ';
           }));
}

std::string Lower(std::string t) {
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t;
}

// A signature packet's type: the version 3 and the version 4 places.
int SignatureType(const std::string& body) {
  if (body.size() > 2 && (body[0] == 2 || body[0] == 3)) return static_cast<unsigned char>(body[2]);
  if (body.size() > 1 && body[0] == 4) return static_cast<unsigned char>(body[1]);
  return -1;
}

}  // namespace

std::optional<std::vector<KeyInfo>> ReadOldRecipients(const std::string& pattern,
                                                      const std::vector<std::string>& rings,
                                                      const std::string& trustDb) {
  if (!PlainPattern(pattern)) return std::nullopt;
  std::optional<TrustDatabase> db;
  if (!trustDb.empty() && FileExists(trustDb)) {
    db = TrustDatabase::Read(trustDb);
    // gpg1 is told not to check the database: the validities stand as they are, due or not.
    if (!db || !db->UsualModel()) return std::nullopt;
  }
  const std::string want = Lower(pattern);
  const auto now = static_cast<int64_t>(std::time(nullptr));
  std::vector<KeyInfo> found;
  bool unsure = false;
  // A key block: a version 3 public key packet, then its user ids and signatures.
  auto take = [&](const std::vector<Packet>& block) {
    if (block.empty() || block[0].tag != 6) return;
    std::optional<OldKeyNames> names = V3KeyNames(block[0].body);
    if (!names) return;  // a newer key is never an old recipient
    int uids = 0;
    bool matches = false, revoked = false, selfSigned = false;
    std::string uid;
    for (const Packet& p : block) {
      if (p.tag == 13) {
        ++uids;
        uid = p.body;
        matches = matches || Lower(p.body).find(want) != std::string::npos;
      } else if (p.tag == 2) {
        // Whether a revocation holds, or a self-signature, takes gpg1's check of it.
        revoked = revoked || SignatureType(p.body) == 0x20;
        selfSigned = selfSigned || (uids > 0 && SignatureIssuer(p.body) == names->keyId);
      }
    }
    if (!matches) return;
    if (uids != 1 || revoked || !selfSigned) {
      unsure = true;
      return;
    }
    const std::string& body = block[0].body;
    auto byte = [&](size_t i) {
      return static_cast<uint32_t>(static_cast<unsigned char>(body[i]));
    };
    const int64_t created = byte(1) << 24 | byte(2) << 16 | byte(3) << 8 | byte(4);
    const int64_t days = byte(5) << 8 | byte(6);
    KeyInfo k;
    k.keyId = names->keyId;
    k.fingerprint = names->fingerprint;
    k.algo = static_cast<int>(byte(7));
    k.created = static_cast<long>(created);
    // The trust database files a 16-byte fingerprint in 20 bytes, the rest zeros.
    const std::string filed = names->fingerprint + "00000000";
    if (days != 0 && created + days * 86400 <= now) {
      k.validity = 'e';
    } else if (db) {
      static const char kLetters[] = "-eqnmfu";
      k.validity = kLetters[static_cast<size_t>(db->Validity(filed))];
    }
    if (k.algo == 1 || k.algo == 2) k.caps = "eE";
    if (db && db->Disabled(filed)) k.caps += 'D';
    k.uids.push_back(UserId{uid, k.validity, {}});
    found.push_back(std::move(k));
  };
  for (const auto& ring : rings) {
    if (!OldKeyringFault(ring).empty()) return std::nullopt;
    auto data = ReadWholeFile(ring);
    if (!data) return std::nullopt;
    std::vector<Packet> block;
    for (size_t pos = 0; pos < data->size();) {
      auto p = PacketAt(*data, pos);
      if (!p || p->end <= pos) return std::nullopt;
      if (p->tag == 6 || p->tag == 5) {
        take(block);
        block.clear();
      }
      pos = p->end;
      block.push_back(std::move(*p));
    }
    take(block);
  }
  if (unsure) return std::nullopt;
  return found;
}

std::string OldKeyringFault(const std::string& keyring) {
  KeyBlocks b = ScanKeyBlocks(keyring);
  if (b.fault.empty()) return "";
  return "The key ring '" + keyring + "' is damaged at byte " + std::to_string(b.faultAt) + ": " +
         b.fault + ".";
}

std::string RingsFault(const Rings& rings) {
  for (const auto* names : {&rings.pub, &rings.sec})
    for (const auto& name : *names)
      if (std::string fault = OldKeyringFault(name); !fault.empty()) return fault;
  return "";
}

std::string LeftOutKeyLine(const KeyBlock& block) {
  std::string key = block.keyId.empty() ? "A key" : "The key " + block.keyId;
  if (block.secret && block.cipher > 1)
    return key + " was left out: its secret key is protected with cipher " +
           std::to_string(block.cipher) + ", which this tool cannot use.";
  return key + " was left out: its user ID is " + std::to_string(block.longestUid) +
         " bytes long, longer than any real one.";
}

std::string UnusableOldSecretKey(const std::vector<std::string>& keyIds) {
  std::string unusable;
  const std::vector<std::string> pubRings = KnownRings().pub;
  // Past damage to a public keyring its key may stand: that damage is what is said.
  const bool pubReadWhole = std::all_of(pubRings.begin(), pubRings.end(), [](const auto& ring) {
    return OldKeyringFault(ring).empty();
  });
  for (const auto& ring : KnownRings().sec) {
    auto data = ReadWholeFile(ring);
    if (!data) continue;
    std::string keyId;  // of the secret key just read, until its user id
    int cipher = 0;
    for (size_t pos = 0; pos < data->size();) {
      auto p = PacketAt(*data, pos);
      if (!p || p->end <= pos) break;
      pos = p->end;
      if (p->tag == 13 && !keyId.empty() && unusable.empty()) {
        const std::string key = "The secret key " + keyId + " (\"" + VisibleText(p->body) + "\")";
        // gpg1 skips a secret key whose public key it can't find, and then says only that no
        // secret key is there.
        if (cipher == 0 || cipher == 1)
          unusable = key + " can't be used: its public key is not on " +
                     (pubRings.empty() ? std::string("any public key ring")
                                       : "the key ring '" + pubRings.front() + "'") +
                     ".";
        else
          unusable = key + " is protected with cipher " + std::to_string(cipher) +
                     ", which this tool cannot use.";
        keyId.clear();
      }
      if (p->tag != 5) continue;
      keyId.clear();
      std::string id = V3KeyId(*p);
      if (id.empty() || std::find(keyIds.begin(), keyIds.end(), id) == keyIds.end()) continue;
      // After the public numbers n and e comes the byte naming the cipher of the secret ones:
      // 0 in the clear, 1 IDEA, the only one the old tool wrote.
      const std::string& b = p->body;
      size_t at = 8;
      for (int i = 0; i < 2 && at + 2 <= b.size(); ++i)
        at +=
            2 +
            ((static_cast<unsigned char>(b[at]) << 8 | static_cast<unsigned char>(b[at + 1])) + 7) /
                8;
      if (at >= b.size()) continue;
      cipher = static_cast<unsigned char>(b[at]);
      if ((cipher == 0 || cipher == 1) && (!pubReadWhole || OnOldKeyring(id))) return "";
      keyId = id;
    }
  }
  return unusable;
}

std::vector<std::string> DisabledOldKeys(const std::string& keyring) {
  std::vector<std::string> ids;
  auto data = ReadWholeFile(keyring);
  if (!data) return ids;
  std::string keyId;  // of the key packet just read, until the packet after it
  size_t pos = 0;
  while (pos < data->size()) {
    auto p = PacketAt(*data, pos);
    if (!p || p->end <= pos) break;
    if (p->tag == 12 && !keyId.empty() && !p->body.empty() && (p->body[0] & 0x20))
      ids.push_back(keyId);
    keyId = V3KeyId(*p);
    pos = p->end;
  }
  return ids;
}

}  // namespace pgp
