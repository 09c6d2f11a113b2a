#pragma once
// What Tab completes in the forms' answers: file names from the file system, user ids and
// e-mail addresses from the keyring as our tool lists it.
#include <string>
#include <string_view>
#include <vector>

#include "edit/line_editor.h"

namespace cd {

// The names in the folder of `typed` that start as its last part does, whole (folder part
// included), folders with their "/"; hidden ones only when the last part starts with ".".
Completion CompleteFileName(std::string_view typed);

// The user ids and e-mail addresses among `ids` that start as `typed` does, case aside.
Completion CompleteUserId(std::string_view typed, const std::vector<std::string>& ids);

// The user ids and the e-mail addresses in them, in the order of a key listing of the tool
// ("pub" and "sec" lines, and the further user ids under them); with `secretOnly` only those
// of keys with a secret part. Revoked keys are left out.
std::vector<std::string> UserIdsOfListing(std::string_view listing, bool secretOnly);

// The same for the default keyring, listed by running "pgp -kv"; empty when that fails.
std::vector<std::string> KeyringUserIds(bool secretOnly);

}  // namespace cd
