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
// A name an answer cannot hold byte for byte (not UTF-8, or with a control character) or that
// a form refuses (a double quotation mark) is not offered: the command would get another name.
Completion CompleteFileName(std::string_view typed);

// A key as the tool's listing shows it: its key ID and its user ids as shown (escaped).
struct ListedKey {
  std::string keyId;
  std::vector<std::string> userIds;
};

// For each key with a user id or an e-mail address that starts as `typed` does (case aside):
// the first such user id (or, failing one, address), so that one key completes to one whole
// user id. A user id the answer would not carry to the tool as the key has it (one the listing
// shows escaped, or with a double quotation mark, or starting with "-") is offered as the key's
// ID ("0x" and its hex digits), which finds the same key; the list still shows the user id.
Completion CompleteUserId(std::string_view typed, const std::vector<ListedKey>& keys);

// The keys of a key listing of the tool, in its order ("pub" and "sec" lines, and the further
// user ids under them); with `secretOnly` only those with a secret part. Revoked keys are left
// out.
std::vector<ListedKey> KeysOfListing(std::string_view listing, bool secretOnly);

// The same for the default keyring, listed by running "pgp -kv"; empty when that fails.
std::vector<ListedKey> KeyringKeys(bool secretOnly);

}  // namespace cd
