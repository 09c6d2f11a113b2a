// The usual engine's signature status lines, read and said in this tool's words.
#pragma once

#include "pgp/system/engine.h"

namespace pgp {

// How a run's signature checks are said: the usual engine's, or gpg1's over the PGP 2 keyrings.
struct SignatureWords {
  const char* keyId = "key ID";            // how a signer's key is named
  const char* keyRings = "your key ring";  // where a missing signer's key was looked for
  bool missingKeyFails = false;            // a signer's key that is missing fails the check
};
inline constexpr SignatureWords kPgp2SignatureWords{"PGP 2 key ID", "your key rings", true};

// Says every signature check the status lines report; false when a signature did not match
// (or could not be checked, as words say).
bool ReportEngineSignatures(const ProcessResult& r, const SignatureWords& words = {});
// Every signature checked out: gpg saw each one match (VALIDSIG) and none failed.
bool EngineSignaturesHold(const ProcessResult& r);
// The engine saw a signature at all.
bool EngineSawSignature(const ProcessResult& r);

}  // namespace pgp
