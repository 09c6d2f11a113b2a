// What the engine knows about keys, read from its listings (colon and plain), its ownertrust
// export and the agent's answers; the names of key packets (key id, fingerprint, keygrip) and
// the scanner that reads an exported keyring as it comes. Reading only: the runs are in ops.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pgp/system/refusal.h"

namespace pgp {

struct Signature {
  std::string keyId;   // the certifier's long key ID
  std::string signer;  // the certifier's user ID when known
  long created = 0;
  bool revocation = false;
};

struct UserId {
  std::string text;
  char validity = '-';
  std::vector<Signature> sigs;
};

struct SubKey {
  std::string keyId, keygrip;
  int bits = 0;
  long created = 0;
  std::string caps;
  char validity = '-';  // r revoked, e expired, ...
  bool Revoked() const { return validity == 'r'; }
};

struct KeyInfo {
  std::string fingerprint, keyId, keygrip;
  int bits = 0;
  int algo = 0;
  std::string curve;
  long created = 0;
  char validity = '-';  // r revoked, e expired, f/u full, m marginal, ...
  char ownerTrust = '-';
  std::string caps;  // upper-case letters are the usable capabilities of the whole key
  bool hasSecret = false;
  std::vector<UserId> uids;
  std::vector<SubKey> subkeys;

  std::string PrimaryUid() const { return uids.empty() ? "(no user ID)" : uids[0].text; }
  bool Disabled() const { return caps.find('D') != std::string::npos; }
  bool CanEncrypt() const { return caps.find('E') != std::string::npos; }
  bool CanSign() const { return caps.find('S') != std::string::npos; }
  bool Revoked() const { return validity == 'r'; }
  bool Expired() const { return validity == 'e'; }
};

// Whether a file's first bytes (up to 12) begin a keyring: a keybox, or binary packets that open
// with a public key.
bool IsKeyringHead(std::string_view head);

// Parses the engine's --with-colons listing.
std::vector<KeyInfo> ParseColonListing(const std::string& text);

// The engine's plain listing costs it half what its colon listing does (no bit counts of curves,
// no user ID hashes, no subkey fingerprints). These options make it a listing ParsePlainKey reads.
std::vector<std::string> PlainListingOptions();

// One key of that listing, from its "pub" line to the blank line after it. certain is false
// where the plain text may differ from what the colon listing says (anything unexpected, a
// curve of unknown size, a revoked key, a user ID with escapes or bytes beyond ASCII): the key
// is then taken from the colon listing. Disabled keys show only in the trust database.
struct PlainKey {
  KeyInfo key;
  bool certain = false;
};
// Keygrips are read where the listing was asked for them (--with-keygrip).
PlainKey ParsePlainKey(std::string_view block);

// The fingerprints of disabled keys in the engine's --export-ownertrust text.
std::set<std::string> DisabledKeys(std::string_view ownertrust);

// The public values of the agent's secret keys (an RSA modulus, a DSA or Elgamal y, a curve
// point; leading zero bytes dropped) from gpg-connect-agent's answers to one READKEY each;
// nullopt unless every one was answered with a key.
std::optional<std::set<std::string>> AgentPublicValues(std::string_view answers, size_t asked);

// A version 4 key packet's key id and, for RSA, its keygrip: the name the agent files its secret
// under. Other algorithms' keygrips hash more than our reader keeps and are left empty. nullopt
// for a body of another version.
struct KeyNames {
  std::string keyId, keygrip;
};
std::optional<KeyNames> V4KeyNames(std::string_view body);

// A version 3 (PGP 2) RSA key packet's names as gpg1 gives them: the key id, the low 64 bits of
// n, and the fingerprint, the MD5 of the bytes of n and then e. The body of a secret key packet
// begins with the same. nullopt for a body of another version, or one cut short.
struct OldKeyNames {
  std::string keyId, fingerprint;
};
std::optional<OldKeyNames> V3KeyNames(std::string_view body);

// One blob of a keybox (pubring.kbx), from its length field on: the key block of an OpenPGP
// key, in the packets an export gives; a blob a listing passes over (the file's header, a
// deleted key's place, an X.509 certificate); or one we don't read (an ephemeral key, a kind not
// known, a blob cut short), after which the file is left to the engine.
struct KeyboxBlob {
  enum Kind { Keys, Passed, Unknown } kind = Unknown;
  std::string_view keyBlock;
};
KeyboxBlob ReadKeyboxBlob(std::string_view blob);

// One key of the engine's export of a keyring, read as it comes.
struct ScannedKey {
  std::string fingerprint;
  bool own = false;  // a key or subkey has one of the public values looked for
  // Every user ID is printable ASCII without a backslash: the plain listing shows it unchanged
  // (it drops an incomplete UTF-8 sequence at a user ID's end unseen, and escapes the rest).
  bool plainUids = true;
};

// Reads the export as it comes and hands on each key once it has ended; the own keys are those
// with a key or subkey of one of the given public values (see AgentPublicValues), told apart
// without a keygrip for every key.
class KeyScanner {
 public:
  KeyScanner(std::set<std::string> values, std::function<void(ScannedKey)> onKey)
      : values_(std::move(values)), onKey_(std::move(onKey)) {}
  void Feed(const char* data, size_t n);
  // After the last data: false when it was no keyring.
  bool Finish();

 private:
  void Packet(int tag, std::string_view body);
  void EndKey();
  std::set<std::string> values_;
  std::function<void(ScannedKey)> onKey_;
  std::string pending_;
  std::optional<ScannedKey> key_;
  bool good_ = true;
};

// "2026-12-22" for a Unix time in UTC.
std::string FormatDate(long t);
// Fingerprint in groups of four, two blanks in the middle.
std::string FormatFingerprint(const std::string& fpr);

}  // namespace pgp
