// The engine's home and how a keyring named on the command line is handed to it: the options
// that point gpg at the keyring, and the throwaway copy of the trust database such a run uses.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pgp/system/refusal.h"

namespace pgp {

// The engine's home folder: GNUPGHOME, else ~/.gnupg.
std::string GnupgHomeDir();

// Which trust database a run on a named keyring uses.
enum class TrustDb {
  // A copy of the user's, made once a run and thrown away at its end: whatever gpg does to
  // trust with only the named keyring in view (its pending trust check above all, which would
  // find none of the user's own keys) never reaches the user's keys.
  Copy,
  // The user's own, for the one change a run is there to make in it (disabling a key).
  Users,
};

// Makes the copy of the user's trust database (TrustDb::Copy) now, for a run on a named
// keyring; the line that refuses the run when it can't be made (TMPDIR not a folder, or full).
// Without it gpg would open the user's own trust database for writing, with only the named
// keyring in view.
std::optional<Refusal> TrustCopyRefused();

// Options that point the engine at a keyring: nothing for the default one (no name, or
// "pubring.pgp"), else --no-default-keyring --keyring ABSOLUTE, and never a trust check there.
std::vector<std::string> KeyringArgs(const std::optional<std::string>& keyring,
                                     TrustDb trust = TrustDb::Copy);
bool IsDefaultKeyring(const std::optional<std::string>& keyring);

}  // namespace pgp
