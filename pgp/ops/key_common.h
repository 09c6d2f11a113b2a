// What the key commands share: finding the key a user id names, describing it, the keyring
// options of an engine run, a new pass phrase asked for.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pgp/format/arguments.h"
#include "pgp/format/key_listing.h"
#include "pgp/system/file_lock.h"
#include "pgp/system/keyrings.h"
#include "pgp/system/status.h"
#include "pgp/system/terminal.h"

namespace pgp {

// "default key ring" or "key ring 'NAME'", as the key commands' lines name a keyring.
std::string KeyringName(const std::optional<std::string>& keyring);
// Two-line description of a key shown before every question about it.
void Describe(const KeyInfo& k);
// The first key on the request's keyring matching its user id (asked for as `which` when the
// command line gave none), or a failure line in err.
std::optional<KeyInfo> FindKey(const Request& req, Terminal& tty, const std::string& which,
                               bool withSigs, std::string& err);
// The options that point the engine at the keyring, then the rest.
std::vector<std::string> KeyringArgsWith(const std::optional<std::string>& keyring,
                                         std::initializer_list<std::string> rest,
                                         TrustDb trust = TrustDb::Copy);
// Held while a run changes a key's owner trust or disabled mark in the user's trust database.
// gpg reads a trust record and writes it back without holding its own lock in between, so two
// runs at once could each write back what they read and lose the other's change. nullptr and
// err set when it can't be taken.
std::unique_ptr<FileLock> LockTrustChanges(std::string& err);
// The line naming a key an import added, by key ID and, when known, user ID.
std::string AddedKeyLine(const ImportedKey& k, const std::string& keyId, const std::string& uid);
// Asks for a new pass phrase twice; nullopt when the two differ.
std::optional<std::string> NewPassphrase(const std::string& first, Terminal& tty);

}  // namespace pgp
