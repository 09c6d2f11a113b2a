// The engine's key listings run and read (the user's own keys marked from the agent), and
// which files on the command line are keyrings.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pgp/format/key_listing.h"

namespace pgp {

// Keys matching pattern (all keys when empty) on the given keyring; secret
// keys are marked. withSigs adds certifying signatures. Without withTrust the
// validity says only revoked or expired, which is all a listing shows, and is
// far cheaper on a big keyring. nullopt and err set when the engine could not list.
std::optional<std::vector<KeyInfo>> ListKeys(const std::optional<std::string>& keyring,
                                             const std::string& pattern, bool withSigs,
                                             std::string& err, bool withTrust = true);
// Only keys with a secret part.
std::optional<std::vector<KeyInfo>> ListSecretKeys(const std::string& pattern, std::string& err);

// True for an existing file that holds a keyring (binary packets or a keybox),
// not an armored key or anything else.
bool IsKeyringFile(const std::string& path);
// Whether a lone name is meant as a keyring: a keyring file, or a device, FIFO or socket, which
// is no user id anyone types and is then refused as a keyring with what it is.
bool NamesKeyring(const std::string& path);

}  // namespace pgp
