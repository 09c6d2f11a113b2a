// Which engine opens a message, through which pipeline and after which question: chosen once,
// from the message's shape and from where the keys it needs are, in one table of cases.
#pragma once

#include <string>
#include <vector>

#include "pgp/ops/old_formats.h"
#include "pgp/ops/route.h"

namespace pgp {

// Where the keys a message needs are. Each answer may cost a look through a keyring or an engine
// run, so the table asks only what the case at hand needs to know.
class KeyPlaces {
 public:
  virtual ~KeyPlaces() = default;
  // GnuPG holds the secret key of one of these recipients (key ids, 16 hex digits).
  virtual bool GnupgHoldsSecret(const std::vector<std::string>& keyIds) = 0;
  // The PGP 2 keyrings may hold one of these recipients' keys: our reader can't rule it out.
  virtual bool OldRingsMayHold(const std::vector<std::string>& keyIds) = 0;
  // A version 3 signature by this signer is gpg1's to check: the PGP 2 keyrings hold the key,
  // or GnuPG doesn't.
  virtual bool OldStyleSignerIsOld(const std::string& keyId) = 0;
  // One of these signers' keys only the PGP 2 keyrings hold.
  virtual bool SignedByOldKey(const std::vector<std::string>& keyIds) = 0;
};

// The keys where this user keeps them: GnuPG's home and the PGP 2 keyrings, read with our own
// readers where they can tell, else asked of the engines.
class KeysOnFile : public KeyPlaces {
 public:
  bool GnupgHoldsSecret(const std::vector<std::string>& keyIds) override;
  bool OldRingsMayHold(const std::vector<std::string>& keyIds) override;
  bool OldStyleSignerIsOld(const std::string& keyId) override;
  bool SignedByOldKey(const std::vector<std::string>& keyIds) override;
};

// The route of a message of this shape: the first case of the table that fits it.
Route ChooseRoute(const MessageShape& shape, KeyPlaces& keys);

}  // namespace pgp
