// The usual engine's signature status lines, read and said in this tool's words.
#pragma once

#include "pgp/system/engine.h"

namespace pgp {

// Says every signature check the status lines report; false when a signature did not match.
bool ReportEngineSignatures(const ProcessResult& r);
// Every signature checked out: gpg saw each one match (VALIDSIG) and none failed.
bool EngineSignaturesHold(const ProcessResult& r);
// The engine saw a signature at all.
bool EngineSawSignature(const ProcessResult& r);

}  // namespace pgp
