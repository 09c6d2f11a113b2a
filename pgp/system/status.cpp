/*
 * Turns the engine's status lines into one Verdict. ParseStatus splits a line into a keyword code
 * and its arguments, Verdict::Add folds it into flags, lists and records, and the queries after it
 * combine those into answers. Order matters: signature details go to the last record begun, and an
 * import's key ID and user ID wait for the line that carries its fingerprint. Unknown keywords
 * change nothing.
 */
#include "pgp/system/status.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace pgp {
namespace {

struct Keyword {
  const char* name;
  StatusCode code;
};

// Sorted by name (strcmp order): each line's keyword is found by one binary search.
constexpr Keyword kKeywords[] = {
    {"BADMDC", StatusCode::BadMdc},
    {"BADSIG", StatusCode::BadSig},
    {"BAD_PASSPHRASE", StatusCode::BadPassphrase},
    {"BEGIN_DECRYPTION", StatusCode::BeginDecryption},
    {"CANCELED_BY_USER", StatusCode::CanceledByUser},
    {"DECRYPTION_FAILED", StatusCode::DecryptionFailed},
    {"DECRYPTION_INFO", StatusCode::DecryptionInfo},
    {"DECRYPTION_KEY", StatusCode::DecryptionKey},
    {"DECRYPTION_OKAY", StatusCode::DecryptionOkay},
    {"ENC_TO", StatusCode::EncTo},
    {"END_DECRYPTION", StatusCode::EndDecryption},
    {"END_ENCRYPTION", StatusCode::EndEncryption},
    {"ERROR", StatusCode::Error},
    {"ERRSIG", StatusCode::ErrSig},
    {"EXPKEYSIG", StatusCode::ExpKeySig},
    {"EXPSIG", StatusCode::ExpSig},
    {"FAILURE", StatusCode::Failure},
    {"GET_BOOL", StatusCode::GetBool},
    {"GET_HIDDEN", StatusCode::GetHidden},
    {"GET_LINE", StatusCode::GetLine},
    {"GOODMDC", StatusCode::GoodMdc},
    {"GOODSIG", StatusCode::GoodSig},
    {"GOOD_PASSPHRASE", StatusCode::GoodPassphrase},
    {"IMPORTED", StatusCode::Imported},
    {"IMPORT_OK", StatusCode::ImportOk},
    {"IMPORT_RES", StatusCode::ImportRes},
    {"INV_RECP", StatusCode::InvRecp},
    {"INV_SGNR", StatusCode::InvSgnr},
    {"KEYEXPIRED", StatusCode::KeyExpired},
    {"KEY_CONSIDERED", StatusCode::KeyConsidered},
    {"KEY_CREATED", StatusCode::KeyCreated},
    {"MISSING_PASSPHRASE", StatusCode::MissingPassphrase},
    {"NEED_PASSPHRASE", StatusCode::NeedPassphrase},
    {"NEED_PASSPHRASE_SYM", StatusCode::NeedPassphraseSym},
    {"NEWSIG", StatusCode::NewSig},
    {"NODATA", StatusCode::NoData},
    {"NO_PUBKEY", StatusCode::NoPubkey},
    {"NO_SECKEY", StatusCode::NoSeckey},
    {"PLAINTEXT", StatusCode::Plaintext},
    {"PLAINTEXT_LENGTH", StatusCode::PlaintextLength},
    {"PROGRESS", StatusCode::Progress},
    {"REVKEYSIG", StatusCode::RevKeySig},
    {"SESSION_KEY", StatusCode::SessionKey},
    {"SIG_CREATED", StatusCode::SigCreated},
    {"SUCCESS", StatusCode::Success},
    {"TRUST_FULLY", StatusCode::TrustFully},
    {"TRUST_MARGINAL", StatusCode::TrustMarginal},
    {"TRUST_NEVER", StatusCode::TrustNever},
    {"TRUST_ULTIMATE", StatusCode::TrustUltimate},
    {"TRUST_UNDEFINED", StatusCode::TrustUndefined},
    {"USERID_HINT", StatusCode::UseridHint},
    {"VALIDSIG", StatusCode::ValidSig},
};

// The comparison is strict, so a keyword entered twice fails the build as well. In this order '_'
// comes after the capital letters, which is why BADSIG stands before BAD_PASSPHRASE.
constexpr bool Sorted() {
  for (size_t i = 1; i < std::size(kKeywords); ++i)
    if (!(std::string_view(kKeywords[i - 1].name) < std::string_view(kKeywords[i].name)))
      return false;
  return true;
}
static_assert(Sorted(), "the keyword table must stay sorted for its binary search");

// lower_bound gives the first name not less than the keyword, which need not be equal to it:
// "PROGRES" lands on PROGRESS. The second comparison turns such a near miss into Unknown.
StatusCode Lookup(std::string_view keyword) {
  auto less = [](const Keyword& k, std::string_view w) { return std::string_view(k.name) < w; };
  auto it = std::lower_bound(std::begin(kKeywords), std::end(kKeywords), keyword, less);
  return it != std::end(kKeywords) && keyword == it->name ? it->code : StatusCode::Unknown;
}

// Reading stops at the first character that is no digit, and text without a number gives 0. So an
// argument that is absent, which Arg returns as "", counts as 0.
uint64_t Number(const std::string& s, int base = 10) {
  return std::strtoull(s.c_str(), nullptr, base);
}

// VALIDSIG may come with no signature begun; its details then get a record of their own, whose
// result stays unset.
SignatureStatus& Current(std::vector<SignatureStatus>& sigs) {
  if (sigs.empty()) sigs.emplace_back();
  return sigs.back();
}

// A result line belongs to the signature its NEWSIG began; without one, it begins its own.
void AddResult(std::vector<SignatureStatus>& sigs, SignatureStatus::Result result,
               const StatusLine& line) {
  // NEWSIG then GOODSIG fills one record, since the new one is still Unsaid. GOODSIG then BADSIG
  // without a NEWSIG gives two, since the first already has its result.
  if (sigs.empty() || sigs.back().result != SignatureStatus::Result::Unsaid) sigs.emplace_back();
  SignatureStatus& s = sigs.back();
  s.result = result;
  s.keyId = line.Arg(0);
  if (result == SignatureStatus::Result::Error) {
    // ERRSIG <keyid> <pkalgo> <hashalgo> <class> <time> <rc> <fpr>
    s.errorCode = static_cast<int>(Number(line.Arg(5)));
    // The flag is set from ERRSIG alone, so it doesn't depend on a NO_PUBKEY line coming too.
    if (s.errorCode == 9) s.noPublicKey = true;
  } else {
    s.userId = line.ArgsFrom(1);
  }
}

SignatureStatus::Trust TrustOf(StatusCode code) {
  using T = SignatureStatus::Trust;
  switch (code) {
    case StatusCode::TrustUndefined:
      return T::Undefined;
    case StatusCode::TrustNever:
      return T::Never;
    case StatusCode::TrustMarginal:
      return T::Marginal;
    case StatusCode::TrustFully:
      return T::Fully;
    case StatusCode::TrustUltimate:
      return T::Ultimate;
    default:
      return T::Unsaid;
  }
}

}  // namespace

// Arguments count from 0 and each single blank separates two of them, so two blanks in a row
// enclose an empty one. In "A BC D", Arg(1) steps past the blank at 1, starts at 2 and stops
// before the blank at 4: "BC". An index past the end gives "", the same as an empty argument.
std::string StatusLine::Arg(size_t i) const {
  size_t pos = 0;
  for (size_t k = 0; k < i && pos != std::string_view::npos; ++k) {
    pos = args.find(' ', pos);
    if (pos != std::string_view::npos) ++pos;
  }
  if (pos == std::string_view::npos || pos > args.size()) return "";
  size_t end = args.find(' ', pos);
  return std::string(args.substr(pos, end == std::string_view::npos ? args.npos : end - pos));
}

// Skips i arguments as Arg does but keeps everything after them, blanks included, as user IDs and
// file names need. In "K Ann Lee", ArgsFrom(1) is "Ann Lee".
std::string StatusLine::ArgsFrom(size_t i) const {
  size_t pos = 0;
  for (size_t k = 0; k < i && pos != std::string_view::npos; ++k) {
    pos = args.find(' ', pos);
    if (pos != std::string_view::npos) ++pos;
  }
  return pos == std::string_view::npos || pos > args.size() ? "" : std::string(args.substr(pos));
}

// For a line with no blank, sp is npos and the substr takes the whole line as the keyword.
StatusLine ParseStatus(std::string_view line) {
  StatusLine s;
  size_t sp = line.find(' ');
  s.code = Lookup(line.substr(0, sp));
  if (sp != std::string_view::npos) s.args = line.substr(sp + 1);
  return s;
}

// Must be given the lines in the order the engine wrote them. The yes-or-no flags are only ever
// set here, never taken back, so a later line can't undo what an earlier one reported.
void Verdict::Add(const StatusLine& line) {
  using R = SignatureStatus::Result;
  switch (line.code) {
    case StatusCode::BeginDecryption:
      encrypted = beganDecryption = true;
      break;
    case StatusCode::DecryptionInfo:
      encrypted = sessionKeyUsed = true;
      break;
    case StatusCode::DecryptionOkay:
      decryptionOkay = true;
      break;
    case StatusCode::DecryptionFailed:
      encrypted = decryptionFailed = true;
      break;
    case StatusCode::GoodMdc:
      // A bad integrity check is final: a GOODMDC after it changes nothing, while a BADMDC
      // overrides an earlier GOODMDC.
      if (mdc != Mdc::Bad) mdc = Mdc::Good;
      break;
    case StatusCode::BadMdc:
      mdc = Mdc::Bad;
      break;
    case StatusCode::EncTo:
      encrypted = true;
      recipients.push_back(line.Arg(0));
      break;
    case StatusCode::DecryptionKey:
      keyFound = true;
      break;
    case StatusCode::NoSeckey:
      encrypted = true;
      missingKeys.push_back(line.Arg(0));
      break;
    case StatusCode::NeedPassphrase:
      keyPassphraseAsked = true;
      break;
    case StatusCode::NeedPassphraseSym:
      encrypted = symmetricAsked = true;
      break;
    case StatusCode::BadPassphrase:
      passphraseRejected = true;
      break;
    case StatusCode::MissingPassphrase:
      passphraseMissing = true;
      break;
    case StatusCode::GoodPassphrase:
      passphraseAccepted = true;
      break;
    case StatusCode::CanceledByUser:
      cancelled = true;
      break;
    case StatusCode::SessionKey:
      sessionKey = line.Arg(0);
      break;
    case StatusCode::UseridHint:
      // The first hint is kept; later ones are passed over.
      if (userIdHint.empty()) userIdHint = line.ArgsFrom(1);
      break;
    case StatusCode::NewSig:
      signatures.emplace_back();
      break;
    case StatusCode::GoodSig:
      AddResult(signatures, R::Good, line);
      break;
    case StatusCode::BadSig:
      AddResult(signatures, R::Bad, line);
      break;
    case StatusCode::ErrSig:
      AddResult(signatures, R::Error, line);
      break;
    case StatusCode::ExpSig:
      AddResult(signatures, R::ExpiredSig, line);
      break;
    case StatusCode::ExpKeySig:
      AddResult(signatures, R::ExpiredKey, line);
      break;
    case StatusCode::RevKeySig:
      AddResult(signatures, R::RevokedKey, line);
      break;
    case StatusCode::ValidSig: {
      // Argument 2 is the creation time and 9 the primary key's fingerprint. A shorter line leaves
      // the time at 0 and that fingerprint empty.
      SignatureStatus& s = Current(signatures);
      s.valid = true;
      s.fingerprint = line.Arg(0);
      s.created = static_cast<int64_t>(Number(line.Arg(2)));
      s.primaryFingerprint = line.Arg(9);
      break;
    }
    case StatusCode::NoPubkey:
      // Unlike VALIDSIG, this line and the trust lines begin no record: with no signature yet they
      // are dropped.
      if (!signatures.empty()) signatures.back().noPublicKey = true;
      break;
    case StatusCode::TrustUndefined:
    case StatusCode::TrustNever:
    case StatusCode::TrustMarginal:
    case StatusCode::TrustFully:
    case StatusCode::TrustUltimate:
      if (!signatures.empty()) signatures.back().trust = TrustOf(line.code);
      break;
    case StatusCode::Plaintext:
      // The first literal data is the message's.
      if (plaintext) break;
      plaintext = true;
      // The format is a character code in hex: "62" becomes 0x62, the letter b. The name starts at
      // argument 2 and may hold blanks.
      plaintextFormat = static_cast<char>(Number(line.Arg(0), 16));
      plaintextName = line.ArgsFrom(2);
      break;
    case StatusCode::PlaintextLength:
      if (!plaintextLength) plaintextLength = Number(line.Arg(0));
      break;
    case StatusCode::NoData:
      noData = true;
      break;
    case StatusCode::Error:
    case StatusCode::Failure: {
      // Only the low 16 bits of argument 1 are the error code; gpg's numbers carry the error's
      // source higher up. So 33554443, which is 0x200000b, is kept as 11.
      EngineError e;
      e.failure = line.code == StatusCode::Failure;
      e.location = line.Arg(0);
      // The code may carry its name after it ("11_BAD_PASSPHRASE").
      e.code = static_cast<unsigned>(Number(line.Arg(1)) & 0xffff);
      // A message without an integrity check that gpg refuses as such.
      if (!e.failure && e.location.rfind("nomdc", 0) == 0 && mdc == Mdc::Unsaid) mdc = Mdc::Absent;
      // These three codes set the same flags as the status lines of that meaning, so the queries
      // needn't care which way the engine told it.
      if (e.code == engine_error::kBadPassphrase) passphraseRejected = true;
      if (e.code == engine_error::kNoPassphrase) passphraseMissing = true;
      if (e.code == engine_error::kCanceled) cancelled = true;
      errors.push_back(std::move(e));
      break;
    }
    case StatusCode::KeyExpired:
      keyExpired = true;
      break;
    case StatusCode::KeyConsidered:
      considered.push_back({line.Arg(0), static_cast<unsigned>(Number(line.Arg(1)))});
      break;
    case StatusCode::InvSgnr:
      refusedSigners.push_back({static_cast<int>(Number(line.Arg(0))), line.ArgsFrom(1)});
      break;
    case StatusCode::InvRecp:
      refusedRecipients.push_back({static_cast<int>(Number(line.Arg(0))), line.ArgsFrom(1)});
      break;
    case StatusCode::SigCreated:
      signatureMade = true;
      break;
    case StatusCode::EndEncryption:
      encryptionDone = true;
      break;
    case StatusCode::KeyCreated:
      keyCreated = line.Arg(1);
      break;
    case StatusCode::ImportRes: {
      // A later IMPORT_RES replaces the counts instead of adding to them. Arg gives "" past the
      // last argument, which ends the loop.
      importCounts.clear();
      for (size_t i = 0;; ++i) {
        std::string n = line.Arg(i);
        if (n.empty()) break;
        importCounts.push_back(Number(n));
      }
      break;
    }
    case StatusCode::Imported:
      // Held until the next IMPORT_OK, which has the fingerprint but neither the key ID nor the
      // user ID.
      importedKeyId_ = line.Arg(0);
      importedUserId_ = line.ArgsFrom(1);
      break;
    case StatusCode::ImportOk: {
      // IMPORT_OK <changes> <fingerprint>
      const std::string fpr = line.Arg(1);
      // One entry per fingerprint: emplace leaves a known one's index as it was. For fingerprints
      // A, B, A the indexes are 0, 1, 0, and the third line adds to the first entry.
      auto [at, fresh] = importAt_.emplace(fpr, imports.size());
      if (fresh) {
        imports.emplace_back();
        imports.back().fingerprint = fpr;
      }
      ImportedKey& k = imports[at->second];
      const auto bits = static_cast<unsigned>(Number(line.Arg(0)));
      // The bits of a secret key's line stay out of changes, so the new-key bit there marks the
      // secret part as added and not the public key as new.
      if (bits & ImportedKey::kSecretKey) {
        k.secretRead = true;
        k.secretAdded = k.secretAdded || (bits & ImportedKey::kNewKey);
      } else {
        k.changes |= bits;
      }
      if (!importedKeyId_.empty()) {
        k.keyId = std::move(importedKeyId_);
        k.userId = std::move(importedUserId_);
      }
      // A string moved from may hold anything, so both are emptied here; otherwise a later
      // IMPORT_OK could take them for its own.
      importedKeyId_.clear();
      importedUserId_.clear();
      break;
    }
    case StatusCode::Success:
      succeeded = true;
      break;
    default:
      break;
  }
}

bool Verdict::HasError(unsigned code) const {
  return std::any_of(errors.begin(), errors.end(),
                     [code](const EngineError& e) { return e.code == code; });
}

// One failing signature spoils the rest, and no signature at all is not a pass. Each needs its
// VALIDSIG. An expired signature, an expired key or a revoked key doesn't fail here, so a caller
// that minds must look at result.
bool Verdict::SignaturesHold() const {
  if (signatures.empty()) return false;
  for (const auto& s : signatures)
    if (!s.valid || s.result == SignatureStatus::Result::Bad ||
        s.result == SignatureStatus::Result::Error)
      return false;
  return true;
}

// The pointer leads into signatures: an Add that begins another record may move them and leave it
// dangling. Null means that no signature ended in an error.
const SignatureStatus* Verdict::UncheckedSignature() const {
  for (const auto& s : signatures)
    if (s.result == SignatureStatus::Result::Error) return &s;
  return nullptr;
}

bool Verdict::BadSignature() const {
  return std::any_of(signatures.begin(), signatures.end(), [](const SignatureStatus& s) {
    return s.result == SignatureStatus::Result::Bad;
  });
}

// True as soon as one signature is good, even beside a bad one, so BadSignature can be true as
// well. Expired and revoked results don't count as good.
bool Verdict::GoodSignature() const {
  return std::any_of(signatures.begin(), signatures.end(), [](const SignatureStatus& s) {
    return s.result == SignatureStatus::Result::Good;
  });
}

// The engine must have said the decryption is okay, and nothing may speak against it. When no
// integrity result came, or the check is absent, the answer depends on integrityRequired: true
// gives false, false gives true.
bool Verdict::DecryptionHeld(bool integrityRequired) const {
  if (!decryptionOkay || decryptionFailed || mdc == Mdc::Bad) return false;
  return mdc == Mdc::Good || !integrityRequired;
}

bool Verdict::WrongPassphrase() const {
  if (passphraseRejected) return true;
  // A message's own pass phrase that failed to open it, when none went missing. (A failed
  // integrity check means the key it made was good enough to check the data: the data is bad.)
  return symmetricAsked && decryptionFailed && !passphraseMissing && mdc != Mdc::Bad;
}

bool Verdict::SecretKeyMissing() const {
  // NO_SECKEY comes for every recipient key not held, even when another key or the pass phrase
  // opened the message.
  return !missingKeys.empty() && !keyFound && !sessionKeyUsed && !decryptionOkay;
}

Verdict ReadVerdict(const std::vector<std::string>& lines, int exitCode) {
  Verdict v;
  for (const auto& l : lines) v.Add(l);
  v.exitCode = exitCode;
  return v;
}

// Both must agree: a zero exit code without DECRYPTION_OKAY isn't enough, nor is that line when
// the engine exits with an error.
bool DecryptedCleanly(const Verdict& v, bool integrityRequired) {
  return v.exitCode == 0 && v.DecryptionHeld(integrityRequired);
}

}  // namespace pgp
