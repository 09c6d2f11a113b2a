/*
 * Turns the signature results of a finished engine run into messages for the user, with the
 * caller's words for keys and key rings. One pass over the verdict says each result and folds the
 * failures into a single answer.
 */
#include "pgp/ops/signatures.h"

#include "pgp/format/key_listing.h"
#include "pgp/ops/common.h"
#include "pgp/system/visible_text.h"

namespace pgp {

bool EngineSawSignature(const ProcessResult& r) { return r.verdict.SawSignature(); }

bool EngineSignaturesHold(const ProcessResult& r) { return r.verdict.SignaturesHold(); }

bool ReportEngineSignatures(const ProcessResult& r, const SignatureWords& words) {
  using R = SignatureStatus::Result;
  // A run without signatures also returns true, so only EngineSawSignature tells whether there was
  // one.
  bool good = true;
  for (const SignatureStatus& s : r.verdict.signatures) {
    if (s.Matched()) {
      std::string when = s.valid ? ", made " + FormatDate(static_cast<long>(s.created)) : "";
      Say("Good signature from user \"" + VisibleStatusText(s.userId) + "\" (" + words.keyId + " " +
          s.keyId + when + ").");
      // These warnings leave the answer true, because the signature itself matched.
      if (s.result == R::RevokedKey) Say("WARNING: the signing key has been revoked.");
      if (s.result == R::ExpiredKey) Say("WARNING: the signing key has expired.");
      if (s.Uncertified())
        Say("WARNING: the signing key is not certified as belonging to its user ID.");
    } else if (s.result == R::Bad) {
      Say("WARNING: Bad signature from user \"" + VisibleStatusText(s.userId) +
          "\"; it doesn't match the file's contents!");
      good = false;
    } else if (s.result == R::Error) {
      if (s.noPublicKey) {
        Say("Can't check the signature: the signer's key (ID " + s.keyId + ") is not on " +
            words.keyRings + ".");
        // With the default words a missing key is said but doesn't fail the check;
        // kPgp2SignatureWords makes it fail.
        if (words.missingKeyFails) good = false;
      } else {
        Say("The signature (key ID " + s.keyId + ") could not be checked.");
        good = false;
      }
    }
  }
  return good;
}

}  // namespace pgp
