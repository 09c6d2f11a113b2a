// A detached signature checked by gpgv, the engine's bare checker, which starts in about two
// thirds of gpg's time: it says whether each signature matches, and the trust database, read
// here as gpg would read it, says how far each signer's key is certified.
#pragma once

#include <optional>
#include <string>

#include "pgp/system/engine.h"

namespace pgp {

// The result `gpg --verify -- signature text` would give, status lines and exit status alike,
// from a run of gpgv; nullopt when gpgv can't stand in for gpg (call wants progress lines, the
// home has other options or keyrings, the trust database is missing or due a check, a signer's
// key is a subkey or trusted never, or gpgv said anything besides good, bad and missing key),
// and gpg must be run.
std::optional<ProcessResult> CheckWithoutEngine(const std::string& signature,
                                                const std::string& text, const EngineCall& call);

}  // namespace pgp
