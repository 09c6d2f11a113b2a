// PGP 2 keyrings carried out with gpg1: listed and added to.
#include "pgp/ops/pgp2/legacy_keys.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "pgp/format/key_listing.h"
#include "pgp/format/packets.h"
#include "pgp/format/probe.h"
#include "pgp/format/splitter.h"
#include "pgp/ops/common.h"
#include "pgp/ops/key_common.h"
#include "pgp/ops/key_lists.h"
#include "pgp/ops/key_view.h"
#include "pgp/ops/keyops.h"
#include "pgp/ops/pgp2/legacy_gpg1.h"
#include "pgp/ops/pgp2/old_keyrings.h"
#include "pgp/system/engine.h"
#include "pgp/system/files.h"
#include "pgp/system/keyrings.h"
#include "pgp/system/pager.h"
#include "pgp/system/read_buffer.h"
#include "pgp/system/status.h"
#include "pgp/system/terminal.h"
#include "pgp/system/visible_text.h"

namespace pgp::legacy {
namespace {

// "B2 24 90 E1 9D 30 F9 4E  17 DE BF 97 26 D4 50 F5": a PGP 2 fingerprint as
// the classic tool printed it; longer fingerprints as usual.
std::string FormatLegacyFingerprint(const std::string& fpr) {
  if (fpr.size() != 32) return FormatFingerprint(fpr);
  std::string out;
  for (size_t i = 0; i < fpr.size(); i += 2) {
    if (i) out += i == 16 ? "  " : " ";
    out += fpr.substr(i, 2);
  }
  return out;
}

// Every mark that applies, so a key both revoked and disabled shows both.
std::string Marks(const KeyInfo& k, bool disabled) {
  std::string flag;
  if (k.Revoked()) flag += "  *** KEY REVOKED ***";
  if (k.Expired()) flag += "  (expired)";
  if (disabled || k.Disabled()) flag += "  (disabled)";
  return flag;
}

// A public keyring lists public keys: "pub" for every one, as the old tool listed it, whether or
// not a secret keyring elsewhere holds the secret part; a secret keyring lists "sec".
void PrintKeys(const std::vector<KeyInfo>& keys, const Request& req,
               const std::vector<std::string>& disabled, const char* type) {
  Say("Type Bits KeyID            Created    User ID");
  for (const auto& k : keys) {
    char line[256];
    std::snprintf(line, sizeof line, "%s %4d %-16s %s ", type, k.bits, k.keyId.c_str(),
                  FormatDate(k.created).c_str());
    std::string head = line;
    std::string flag =
        Marks(k, std::find(disabled.begin(), disabled.end(), k.keyId) != disabled.end());
    for (size_t u = 0; u < k.uids.size(); ++u) {
      Say((u == 0 ? head : std::string(head.size(), ' ')) + VisibleText(k.uids[u].text) +
          (u == 0 ? flag : ""));
      if (u == 0 && req.fingerprints)
        Say("          Key fingerprint = " + FormatLegacyFingerprint(k.fingerprint));
      if (req.allSigs)
        for (const auto& s : k.uids[u].sigs)
          Say(std::string(s.revocation ? "rev" : "sig") + "      " + s.keyId + "            " +
              (s.signer.empty() ? "(unknown signer)" : VisibleText(s.signer)));
    }
    if (k.uids.empty()) Say(head + "(no user ID)" + flag);
  }
}

// The byte ranges of src copied into dst, piece by piece; false and err set when that fails.
// typed: src as the user named it.
bool CopyRanges(const std::string& src, const std::vector<std::pair<uint64_t, uint64_t>>& ranges,
                const std::string& dst, const std::string& typed, std::string& err) {
  auto out = OutputFile::Create(dst, err);
  if (!out) return false;
  FILE* in = std::fopen(src.c_str(), "rb");
  if (!in) {
    err = "Can't read '" + typed + "'.";
    return false;
  }
  ReadBuffer buf(65536);
  for (const auto& [begin, end] : ranges) {
    std::fseek(in, static_cast<long>(begin), SEEK_SET);
    for (uint64_t left = end - begin; left > 0;) {
      size_t n = std::fread(buf.data(), 1, std::min<uint64_t>(left, buf.size()), in);
      if (n == 0) break;
      if (!out->Write(std::string(buf.data(), n), err)) {
        std::fclose(in);
        return false;
      }
      left -= n;
    }
  }
  std::fclose(in);
  return out->Commit(err);
}

// The blocks gpg1 can read, and a line for each one it can't: a user id longer than any real one,
// or a secret key under a cipher it lacks, makes gpg1 stop reading the file there, losing every
// key after it too.
std::vector<std::pair<uint64_t, uint64_t>> ReadableBlocks(const KeyBlocks& blocks, bool oldOnly,
                                                          std::vector<std::string>& leftOut) {
  std::vector<std::pair<uint64_t, uint64_t>> keep;
  for (const auto& b : blocks.blocks) {
    if (oldOnly && !b.v3) continue;
    if (b.longestUid > kMaxOldUserId || (b.secret && b.cipher > 1))
      leftOut.push_back(LeftOutKeyLine(b));
    else
      keep.emplace_back(b.begin, b.end);
  }
  return keep;
}

// Lists one set of PGP 2 keyrings; false when it holds no matching key, or when err says why it
// can't be listed whole. A set holding only secret keyrings lists their secret keys.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// gpg's plain search: a key id or fingerprint after "0x" matches its end, other text is looked
// for in the user ids, case aside.
bool Matches(const KeyInfo& key, const std::string& pattern) {
  const std::string p = Lower(pattern);
  if (p.rfind("0x", 0) == 0) {
    const std::string hex = p.substr(2);
    for (const std::string& id : {Lower(key.keyId), Lower(key.fingerprint)})
      if (!hex.empty() && id.size() >= hex.size() && id.ends_with(hex)) return true;
    return false;
  }
  for (const auto& uid : key.uids)
    if (Lower(uid.text).find(p) != std::string::npos) return true;
  return false;
}

bool ViewRings(const Rings& rings, const Request& req, std::string& err, bool quiet = false) {
  EngineHome home(false);
  if (!home.Ok()) {
    err = "Can't make a working folder: " + ErrnoText(errno) + ".";
    return false;
  }
  const bool secret = rings.pub.empty() && !rings.sec.empty();
  // gpg1 would stop at the damage with no word of it, as if the ring ended there.
  if (std::string fault = RingsFault(rings); !fault.empty()) {
    err = fault;
    return false;
  }
  Rings listed = rings;
  std::vector<std::string> leftOut;
  std::optional<WorkDir> work;  // made only for copies without such keys
  int copies = 0;
  for (auto& ring : secret ? listed.sec : listed.pub) {
    std::vector<std::string> lines;
    auto keep = ReadableBlocks(ScanKeyBlocks(ring), false, lines);
    if (lines.empty()) continue;
    if (!work) work.emplace();
    if (work->path.empty()) {
      err = "Can't make a working folder: " + ErrnoText(errno) + ".";
      return false;
    }
    std::string copy = work->path + "/ring-" + std::to_string(++copies);
    if (!CopyRanges(ring, keep, copy, ring, err)) return false;
    ring = copy;
    leftOut.insert(leftOut.end(), lines.begin(), lines.end());
  }
  std::string pattern = req.userIds.empty() ? "" : req.userIds[0];
  std::optional<std::vector<KeyInfo>> keys;
  if (secret) {
    std::vector<std::string> args = {"--with-colons", "--fixed-list-mode", "--with-fingerprint",
                                     "--list-secret-keys", "--"};
    ProcessResult r = RunGpg1(home, listed, args, true);
    if (r.exitCode == 127) {
      err = "Can't start GnuPG 1.4 (gpg1): " + r.err;
      return false;
    }
    keys = ParseColonListing(r.out);
    // gpg1 finds a secret key by its user id only through the public key, which a secret keyring
    // on its own lacks: the keys it lists are matched here instead.
    if (!pattern.empty())
      std::erase_if(*keys, [&](const KeyInfo& k) { return !Matches(k, pattern); });
  } else {
    keys = List(home, listed, pattern, req.allSigs, err);
  }
  if (!keys) return false;
  if (quiet && keys->empty() && leftOut.empty()) return false;
  std::string names;
  for (const auto& p : secret ? rings.sec : rings.pub)
    names += (names.empty() ? "'" : ", '") + p + "'";
  Say("PGP 2 key ring: " + names);
  if (keys->empty() && leftOut.empty()) {
    Say(pattern.empty() ? "The key ring holds no keys."
                        : "No key found for user ID \"" + pattern + "\".");
    return false;
  }
  if (!keys->empty()) {
    std::vector<std::string> disabled;
    for (const auto& p : rings.pub)
      for (const auto& id : DisabledOldKeys(p)) disabled.push_back(id);
    PrintKeys(*keys, req, disabled, secret ? "sec" : "pub");
    Say(std::to_string(keys->size()) +
        (pattern.empty() ? " key(s) examined." : " matching key(s) found."));
  }
  // A key that could not be shown is the last word, and the listing counts as failed.
  if (!leftOut.empty()) {
    for (size_t i = 0; i + 1 < leftOut.size(); ++i) Say(leftOut[i]);
    err = leftOut.back();
    return false;
  }
  return true;
}

}  // namespace

int View(const Request& req, Terminal& tty) {
  std::string err;
  if (!IsDefaultKeyring(req.keyring)) {
    Rings named = NamedRings(*req.keyring);
    // A secret keyring (secring.pgp) named on its own lists its own keys.
    KeyBlocks blocks = ScanKeyBlocks(*req.keyring);
    if (!blocks.blocks.empty() && blocks.blocks.front().secret)
      named = Rings{{}, {AbsolutePath(*req.keyring)}};
    if (!ViewRings(named, req, err)) return err.empty() ? 1 : Fail(err);
    return 0;
  }
  // The default listing as ever, then the old keyrings beside it; a user id
  // found only on those is not first reported missing from the default one. On the default
  // keyring the usual listing has nothing to refuse first.
  Rings known = KnownRings();
  if (!HaveEngine()) {
    int status = ViewKeys(req, tty);
    Say(kNoEngine);
    return status;
  }
  std::string pattern = req.userIds.empty() ? "" : req.userIds[0];
  if (!pattern.empty()) {
    auto modern = ListKeys(std::nullopt, pattern, false, err);
    if (modern && modern->empty()) {
      if (ViewRings(known, req, err, true)) return 0;
      if (!err.empty()) return Fail(err);
      return ViewKeys(req, tty);
    }
  }
  int status = ViewKeys(req, tty);
  // A user ID GnuPG has keys for is not then said to be missing from the PGP 2 keyrings: they
  // show only the keys they hold too.
  if (ViewRings(known, req, err, !pattern.empty())) return 0;
  return err.empty() ? status : Fail(err);
}

namespace {

int ImportResult(const ProcessResult& r, const std::string& where) {
  const std::vector<uint64_t>& n = r.verdict.importCounts;
  auto at = [&](size_t i) { return i < n.size() ? n[i] : 0; };
  if (n.empty()) return Fail(FailureReason(r));
  Say("PGP 2 keys added to the key ring " + where + ": " + std::to_string(at(2)) + " new key(s), " +
      std::to_string(at(10)) + " new secret key(s), " + std::to_string(at(5)) +
      " new user ID(s), " + std::to_string(at(7)) + " new signature(s); " + std::to_string(at(4)) +
      " unchanged.");
  if (r.exitCode != 0 && at(2) + at(4) + at(5) + at(7) + at(10) + at(11) == 0)
    return Fail(FailureReason(r));
  return 0;
}

// nullopt when the file holds no PGP 2 keys at all.

// Where added PGP 2 keys go: a named keyring of the old kind (ownRing false), or our own keyring;
// where says it in a message.
Rings TargetRings(const Request& req, bool ownRing, std::string& where) {
  Rings target;
  if (ownRing) {
    std::string dir = LegacyKeyringDir();
    target.pub = {dir + "/pubring.pgp"};
    target.sec = {dir + "/secring.pgp"};
    where = "'" + target.pub[0] +
            "' (PGP 2 keys are kept there, beside your GnuPG home, for GnuPG 1.4)";
    return target;
  }
  std::string abs = AbsolutePath(*req.keyring);
  target.pub = {abs};
  size_t slash = abs.rfind('/');
  target.sec = {abs.substr(slash + 1) == "pubring.pgp" ? abs.substr(0, slash + 1) + "secring.pgp"
                                                       : abs + ".sec"};
  where = "'" + *req.keyring + "'";
  return target;
}

// One old block of a key file, named by its key and first user ID.
struct OldBlock {
  uint64_t begin = 0, end = 0;
  std::string keyId, fingerprint, userId;
  bool secret = false;
};

// How much of a block is read to name it: its key packet and the user ID after it (a longer
// user ID is named by its start).
constexpr uint64_t kBlockHead = 16 * 1024;

std::vector<OldBlock> ReadOldBlocks(const std::string& binary, const KeyBlocks& blocks) {
  std::vector<OldBlock> named;
  FILE* in = std::fopen(binary.c_str(), "rb");
  for (const auto& [begin, end] : blocks.v3Ranges) {
    OldBlock b;
    b.begin = begin;
    b.end = end;
    std::string head(std::min<uint64_t>(end - begin, kBlockHead), '\0');
    if (in && std::fseek(in, static_cast<long>(begin), SEEK_SET) == 0)
      head.resize(std::fread(head.data(), 1, head.size(), in));
    for (size_t pos = 0; pos < head.size();) {
      auto p = PacketAt(head, pos);
      if (!p || p->end <= pos) break;
      if (p->tag == 13) {
        b.userId = p->body;
        break;
      }
      if ((p->tag == 5 || p->tag == 6) && b.keyId.empty())
        if (auto names = V3KeyNames(p->body)) {
          b.keyId = names->keyId;
          b.fingerprint = names->fingerprint;
          b.secret = p->tag == 5;
        }
      pos = p->end;
    }
    named.push_back(std::move(b));
  }
  if (in) std::fclose(in);
  return named;
}

// The key ids of the old keys on a keyring file.
std::set<std::string> OldKeyIds(const std::string& ring) {
  std::set<std::string> ids;
  auto data = ReadWholeFile(ring);
  if (!data) return ids;
  for (size_t pos = 0; pos < data->size();) {
    auto p = PacketAt(*data, pos);
    if (!p || p->end <= pos) break;
    if (p->tag == 5 || p->tag == 6)
      if (auto names = V3KeyNames(p->body)) ids.insert(names->keyId);
    pos = p->end;
  }
  return ids;
}

std::string BlockName(const std::string& keyId, const std::string& userId) {
  return "Key ID " + keyId + (userId.empty() ? "" : ", user ID \"" + VisibleText(userId) + "\",");
}

// The blocks to give gpg1: a key already on a PGP 2 keyring beside the target is left out and
// said to be there, since added to the target as well it would be on two keyrings and listed
// twice. One on the target already is gpg1's to merge.
std::vector<std::pair<uint64_t, uint64_t>> NotOnOtherRings(const std::vector<OldBlock>& named,
                                                           const Rings& target) {
  const Rings known = KnownRings();
  std::map<std::string, std::set<std::string>> idsOn;
  std::vector<std::pair<uint64_t, uint64_t>> keep;
  for (const auto& b : named) {
    std::string where;
    const auto& rings = b.secret ? known.sec : known.pub;
    const auto& own = b.secret ? target.sec : target.pub;
    for (const auto& ring : rings) {
      if (b.keyId.empty() || (!own.empty() && SameFile(ring, own[0]))) continue;
      if (!idsOn.count(ring)) idsOn[ring] = OldKeyIds(ring);
      if (idsOn[ring].count(b.keyId)) {
        where = ring;
        break;
      }
    }
    if (where.empty())
      keep.emplace_back(b.begin, b.end);
    else
      Say(BlockName(b.keyId, b.userId) + " is already on the key ring '" + where +
          "'; not added again.");
  }
  return keep;
}

// A line for each key gpg1 added, and for each it found already on the target: named from the
// file's own blocks when gpg1 gives only the fingerprint.
void NameImports(const Verdict& v, const std::vector<OldBlock>& named, const std::string& where) {
  std::map<std::string, const OldBlock*> byFingerprint;
  for (const auto& b : named) byFingerprint.emplace(b.fingerprint, &b);
  for (const ImportedKey& k : v.imports) {
    auto it = byFingerprint.find(k.fingerprint);
    const OldBlock* b = it == byFingerprint.end() ? nullptr : it->second;
    std::string keyId = !k.keyId.empty() ? k.keyId : b ? b->keyId : k.fingerprint;
    std::string uid = !k.keyId.empty() ? k.userId : b ? b->userId : "";
    if (k.Added())
      Say(AddedKeyLine(k, keyId, VisibleText(uid)));
    else if (k.Unchanged())
      Say(BlockName(keyId, uid) + " is already on the key ring " + where + ".");
  }
}

// The modern keys of a file added as the usual -ka adds them: a keyring named is refused as
// there when the run can't have its copy of the trust database (it may be new: -ka writes it).
int UsualAdd(const Request& req, Terminal& tty) {
  if (auto refused = KeyringRefused(req, false)) return Fail(refused->line);
  return AddKeys(req, tty);
}

}  // namespace

std::optional<int> Add(const Request& req, Terminal& tty) {
  if (!IsRegularFile(req.file)) return std::nullopt;
  if (ProbeFile(req.file).pgp2 != Pgp2Kind::Keys) return std::nullopt;
  if (!HaveEngine()) return Fail(kNoEngine);
  // A named keyring of the old kind takes every key; otherwise modern keys
  // go where they always went and the old ones to our own keyring.
  bool ownRing = IsDefaultKeyring(req.keyring) || ProbeFile(*req.keyring).pgp2 != Pgp2Kind::Keys;
  std::string where;
  Rings target = TargetRings(req, ownRing, where);
  // gpg1 too renames a new keyring over the old name: a device or FIFO there is refused.
  for (const auto* names : {&target.pub, &target.sec})
    for (const auto& name : *names) {
      std::string kind = NodeKind(name);
      if (!kind.empty())
        return Fail("Keyring '" + name + "' is " + kind +
                    ", not a keyring file; nothing was done.");
    }
  EngineHome home(ownRing, ownRing);
  WorkDir work;
  if (!home.Ok() || work.path.empty())
    return Fail("Can't make a working folder: " + ErrnoText(errno) + ".");
  std::string err;
  auto binary = Binary(req.file, work, home, err);
  if (!binary) return Fail(err);
  KeyBlocks blocks = ScanKeyBlocks(*binary);
  if (!blocks.ok || blocks.v3 == 0) return std::nullopt;

  // gpg1 would stop at the damage and leave the keys after it unread.
  if (std::string fault = RingsFault(target); !fault.empty()) return Fail(fault);

  int status = 0;
  if (blocks.modern > 0 && ownRing) status = UsualAdd(req, tty);
  const std::vector<OldBlock> named = ReadOldBlocks(*binary, blocks);
  // Only the old blocks go to gpg1 (a named old keyring takes every one), and none that would
  // stop its reading of the file.
  std::vector<std::string> leftOut;
  auto keep = ReadableBlocks(blocks, ownRing, leftOut);
  if (ownRing) {
    const auto fresh = NotOnOtherRings(named, target);
    std::erase_if(keep, [&fresh](const std::pair<uint64_t, uint64_t>& range) {
      return std::find(fresh.begin(), fresh.end(), range) == fresh.end();
    });
    if (keep.empty() && leftOut.empty()) {
      Say("No PGP 2 keys added: every one is on a key ring already.");
      return status;
    }
  }
  std::string old = *binary;
  if (ownRing || !leftOut.empty()) {
    old = work.path + "/old-keys";
    if (!CopyRanges(*binary, keep, old, req.file, err)) return Fail(err);
  }
  int added = 0;
  if (!keep.empty()) {
    ProcessResult r = RunGpg1(home, target, {"--import", "--", old}, false);
    NameImports(r.verdict, named, where);
    added = ImportResult(r, where);
  }
  if (!leftOut.empty()) {
    for (size_t i = 0; i + 1 < leftOut.size(); ++i) Say(leftOut[i]);
    return Fail(leftOut.back());
  }
  return status != 0 ? status : added;
}

}  // namespace pgp::legacy
