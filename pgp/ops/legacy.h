// PGP 2 keys and messages, which GnuPG 2 no longer reads, carried out with
// GnuPG 1.4 (gpg1) on the old keyring files themselves.
#pragma once

#include <optional>
#include <string>

#include "pgp/format/arguments.h"

namespace pgp {

// The exit status when req concerns PGP 2 material and was carried out
// here; nothing when it is the usual engine's business.
std::optional<int> RunLegacy(const Request& req);

// The folder of our own PGP 2 keyring, beside the GnuPG home.
std::string LegacyKeyringDir();

// "B2 24 90 E1 9D 30 F9 4E  17 DE BF 97 26 D4 50 F5": a PGP 2 fingerprint as
// the classic tool printed it; longer fingerprints as usual.
std::string FormatLegacyFingerprint(const std::string& fpr);

}  // namespace pgp
