#include "pgp/ops/signature_check.h"

#include <ctime>

#include "pgp/format/trust_db.h"
#include "pgp/system/files.h"
#include "pgp/system/keyrings.h"

namespace pgp {
namespace {

using Result = SignatureStatus::Result;
using Trust = SignatureStatus::Trust;

// The line gpg's check adds after a signature that matched, for a key of this validity; Unsaid
// when gpg would do something else (a key trusted never fails the check).
Trust TrustLine(KeyValidity v) {
  switch (v) {
    case KeyValidity::Unknown:
    case KeyValidity::Undefined:
      return Trust::Undefined;
    case KeyValidity::Marginal:
      return Trust::Marginal;
    case KeyValidity::Fully:
      return Trust::Fully;
    case KeyValidity::Ultimate:
      return Trust::Ultimate;
    case KeyValidity::Expired:
    case KeyValidity::Never:
      break;
  }
  return Trust::Unsaid;
}

// Gives each signature of r the trust gpg would have said for it; false when some signature is
// not one gpgv's word on can be taken for gpg's.
bool AddTrust(ProcessResult& r, const TrustDatabase& db) {
  bool allMatched = true;
  for (SignatureStatus& s : r.verdict.signatures) {
    if (s.result == Result::Bad || (s.result == Result::Error && s.noPublicKey)) {
      allMatched = false;
      continue;
    }
    // A subkey's signature: gpg judges the primary key's expiry and revocation with the
    // subkey's, which gpgv's lines don't tell apart.
    if (!s.Matched() || !s.valid || s.fingerprint.empty() || s.fingerprint != s.primaryFingerprint)
      return false;
    // gpg gives an expired key no validity line at all.
    if (s.result == Result::ExpiredKey) continue;
    s.trust = TrustLine(db.Validity(s.primaryFingerprint));
    if (s.trust == Trust::Unsaid) return false;
  }
  // gpg's exit status is gpgv's for these results.
  return !r.verdict.signatures.empty() && r.verdict.errors.empty() &&
         (allMatched ? r.exitCode == 0 : r.exitCode == 1 || r.exitCode == 2);
}

}  // namespace

std::optional<ProcessResult> CheckWithoutEngine(const std::string& signature,
                                                const std::string& text, const EngineCall& call) {
  if (call.progress || call.inFd >= 0 || call.input) return std::nullopt;
  const std::string home = GnupgHomeDir();
  // gpg reads the keybox when there is one and the older keyring is not there to be chosen.
  const std::string keybox = home + "/pubring.kbx";
  if (!IsRegularFile(keybox) || FileExists(home + "/pubring.gpg") ||
      !EngineOptionsKeepValidity(home))
    return std::nullopt;
  auto db = TrustDatabase::Read(home + "/trustdb.gpg");
  if (!db || !db->Current(static_cast<int64_t>(std::time(nullptr)))) return std::nullopt;
  ProcessResult r =
      RunEngineArgv({"gpgv", "--status-fd", "3", "--keyring", keybox, "--", signature, text}, call);
  if (!AddTrust(r, *db)) return std::nullopt;
  return r;
}

}  // namespace pgp
