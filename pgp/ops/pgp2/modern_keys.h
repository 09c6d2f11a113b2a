// What GnuPG's own keyring files say about a recipient, read with our own reader: choosing
// between a PGP 2 key and a modern one then mostly takes no engine run.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace pgp::legacy {

enum class ModernKey {
  Absent,  // no user id in GnuPG's keyring can match the pattern
  Usable,  // a matching key has an encryption key that nothing marks revoked, expired, disabled
  Unsure,  // anything else: the engine itself is asked
};

// The keyring (pubring.kbx, or pubring.gpg) and trust database of the GnuPG home `home`, as
// gpg --list-keys would match `pattern` in it at time `now`. Errs only towards Unsure.
ModernKey ModernKeyOnFile(const std::string& home, const std::string& pattern, std::time_t now);

// Whether GnuPG (home, and its agent) holds the secret key of a key or subkey with one of these
// key ids (16 hex digits): its keyring names each key's keygrip, and the agent's keygrips say
// which secrets it holds. nullopt when our reader can't tell (a keyring it can't read, files
// configured elsewhere, a matching key whose keygrip it can't work out): gpg is then asked.
std::optional<bool> SecretKeyOnFile(const std::string& home,
                                    const std::vector<std::string>& keyIds);

}  // namespace pgp::legacy
