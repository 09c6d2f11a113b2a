// gpg's status lines (--status-fd) read once: each line's keyword is looked up in one table, and
// what a run said is kept in one typed record. Every rule about a run's outcome reads the record,
// never the lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pgp {

// The keywords this tool acts on; every other one is Unknown.
enum class StatusCode {
  Unknown,
  BadMdc,
  BadPassphrase,
  BadSig,
  BeginDecryption,
  CanceledByUser,
  DecryptionFailed,
  DecryptionInfo,
  DecryptionKey,
  DecryptionOkay,
  EncTo,
  EndDecryption,
  EndEncryption,
  Error,
  ErrSig,
  ExpKeySig,
  ExpSig,
  Failure,
  GetBool,
  GetHidden,
  GetLine,
  GoodMdc,
  GoodPassphrase,
  GoodSig,
  ImportOk,
  ImportRes,
  Imported,
  InvRecp,
  InvSgnr,
  KeyConsidered,
  KeyCreated,
  KeyExpired,
  MissingPassphrase,
  NeedPassphrase,
  NeedPassphraseSym,
  NewSig,
  NoData,
  NoPubkey,
  NoSeckey,
  Plaintext,
  PlaintextLength,
  Progress,
  RevKeySig,
  SessionKey,
  SigCreated,
  Success,
  TrustFully,
  TrustMarginal,
  TrustNever,
  TrustUltimate,
  TrustUndefined,
  UseridHint,
  ValidSig,
};

// One status line (without its "[GNUPG:] " prefix): its keyword, looked up once, and the text
// after it.
struct StatusLine {
  StatusCode code = StatusCode::Unknown;
  std::string_view args;  // after the keyword and its blank; points into the line
  // The blank-separated argument i (0 is the first after the keyword); empty when there is none.
  std::string Arg(size_t i) const;
  // Everything from argument i on (a user id may hold blanks).
  std::string ArgsFrom(size_t i) const;
};
StatusLine ParseStatus(std::string_view line);

// What gpg said of one signature, from its NEWSIG to the next.
struct SignatureStatus {
  enum class Result { Unsaid, Good, Bad, Error, ExpiredSig, ExpiredKey, RevokedKey };
  // The TRUST_ line after it: how far the signer's key is known to belong to its user id.
  enum class Trust { Unsaid, Undefined, Never, Marginal, Fully, Ultimate };
  Result result = Result::Unsaid;
  Trust trust = Trust::Unsaid;
  std::string keyId;   // of the result line
  std::string userId;  // GOODSIG and the like, as gpg escapes it
  int errorCode = 0;   // ERRSIG's reason: 9 when the signer's key is missing
  bool noPublicKey = false;
  bool valid = false;   // VALIDSIG: the signature matched
  int64_t created = 0;  // VALIDSIG's time of signing
  // VALIDSIG's fingerprints: of the key that made the signature, and of its primary key.
  std::string fingerprint, primaryFingerprint;
  bool Uncertified() const { return trust == Trust::Undefined || trust == Trust::Never; }
  bool Matched() const {
    return result == Result::Good || result == Result::ExpiredSig || result == Result::ExpiredKey ||
           result == Result::RevokedKey;
  }
};

// gpg's own ERROR and FAILURE lines: where, and the low 16 bits of its error code.
struct EngineError {
  bool failure = false;  // FAILURE rather than ERROR
  std::string location;
  unsigned code = 0;
};

// An INV_SGNR or INV_RECP line: gpg's reason code and the name asked for.
struct RefusedKey {
  int reason = 0;  // 1 not found, 4 revoked, 5 expired, 9 no secret key, 10 not trusted...
  std::string name;
};

// A KEY_CONSIDERED line.
struct ConsideredKey {
  std::string fingerprint;
  unsigned flags = 0;  // 1: not selected; 2: every subkey expired or revoked
};

// A key an import took or found already there: its IMPORT_OK lines (a secret key has one of its
// own, after its public key's), with the IMPORTED line that comes before a new key's.
struct ImportedKey {
  // The bits of IMPORT_OK. With kSecretKey the line is about the secret key, and kNewKey says
  // the secret key was new.
  enum Change : unsigned {
    kNewKey = 1,
    kNewUserIds = 2,
    kNewSignatures = 4,
    kNewSubkeys = 8,
    kSecretKey = 16,
  };
  unsigned changes = 0;  // the public key's bits, joined; 0: nothing new
  bool secretRead = false;
  bool secretAdded = false;
  std::string fingerprint;
  std::string keyId;   // IMPORTED's long key ID; empty when no such line came
  std::string userId;  // IMPORTED's user ID, as the key holds it (gpg escapes only CR and LF)
  bool Added() const { return (changes & kNewKey) || secretAdded; }
  bool Unchanged() const { return changes == 0 && !secretAdded; }
};

enum class Mdc { Unsaid, Good, Bad, Absent };

// gpg's error codes (the low 16 bits) that the record's rules name.
namespace engine_error {
constexpr unsigned kBadPassphrase = 11;
constexpr unsigned kCanceled = 99;
constexpr unsigned kNoPassphrase = 177;
}  // namespace engine_error

// Everything one run (or two runs joined) said on the status channel, with its exit status.
struct Verdict {
  int exitCode = -1;

  // Decryption.
  bool encrypted = false;  // some line of a decryption came (or a recipient, or a refusal)
  bool beganDecryption = false;
  bool sessionKeyUsed = false;  // DECRYPTION_INFO: the data was being decrypted
  bool decryptionOkay = false;
  bool decryptionFailed = false;
  Mdc mdc = Mdc::Unsaid;
  std::vector<std::string> recipients;   // ENC_TO key ids
  bool keyFound = false;                 // DECRYPTION_KEY: a secret key opened the session key
  std::vector<std::string> missingKeys;  // NO_SECKEY, one per recipient key not held

  // Pass phrases.
  bool keyPassphraseAsked = false;  // NEED_PASSPHRASE: a secret key's
  bool symmetricAsked = false;      // NEED_PASSPHRASE_SYM: the message's own
  bool passphraseRejected = false;  // BAD_PASSPHRASE, or error code 11
  bool passphraseMissing = false;   // MISSING_PASSPHRASE, or error code 177
  bool passphraseAccepted = false;  // GOOD_PASSPHRASE (gpg1)
  bool cancelled = false;           // CANCELED_BY_USER, or error code 99
  std::string userIdHint;           // the user id of the first USERID_HINT
  std::string sessionKey;           // SESSION_KEY (asked for with --show-session-key): ALGO:HEX

  // Signatures, in order.
  std::vector<SignatureStatus> signatures;

  // The literal data.
  bool plaintext = false;
  char plaintextFormat = 0;  // 'b', 't', 'u'...
  std::string plaintextName;
  std::optional<uint64_t> plaintextLength;  // as declared
  bool noData = false;                      // NODATA: no message at all

  std::vector<EngineError> errors;

  // Signing, encrypting and key commands.
  bool keyExpired = false;  // KEYEXPIRED
  std::vector<ConsideredKey> considered;
  std::vector<RefusedKey> refusedSigners, refusedRecipients;
  bool signatureMade = false;          // SIG_CREATED
  bool encryptionDone = false;         // END_ENCRYPTION
  std::string keyCreated;              // KEY_CREATED's fingerprint
  std::vector<uint64_t> importCounts;  // IMPORT_RES's numbers
  std::vector<ImportedKey> imports;    // one per fingerprint, in the order they came
  bool succeeded = false;              // SUCCESS

  // Takes one more line into the record.
  void Add(const StatusLine& line);
  void Add(std::string_view line) { Add(ParseStatus(line)); }

  bool HasError(unsigned code) const;
  bool SawSignature() const { return !signatures.empty(); }
  // Every signature matched (VALIDSIG) and none failed; there is at least one.
  bool SignaturesHold() const;
  // The first signature whose check failed for a reason other than a bad match, or null.
  const SignatureStatus* UncheckedSignature() const;
  bool BadSignature() const;
  // Some signature gave GOODSIG.
  bool GoodSignature() const;
  // The encryption layer came off whole: gpg said it decrypted and nothing failed, with the
  // integrity check good unless it is not required.
  bool DecryptionHeld(bool integrityRequired = true) const;
  // A wrong pass phrase was given.
  bool WrongPassphrase() const;
  // The secret key for the message is not held: keys were missing and nothing else opened it.
  bool SecretKeyMissing() const;

 private:
  std::string importedKeyId_, importedUserId_;        // an IMPORTED line waiting for its IMPORT_OK
  std::unordered_map<std::string, size_t> importAt_;  // a fingerprint's place in imports
};

Verdict ReadVerdict(const std::vector<std::string>& lines, int exitCode);

// The one answer to "did this message decrypt cleanly?": gpg exited 0, said the decryption was
// okay, the integrity check was good (or is not required), and nothing failed. The absence of a
// failure line proves nothing by itself.
bool DecryptedCleanly(const Verdict& v, bool integrityRequired = true);

}  // namespace pgp
