// File naming rules: only ".pgp", ".asc" and ".sig", and GnuPG's ".gpg", count as extensions.
#pragma once

#include <string>
#include <vector>

namespace pgp {

// True when name ends in one of the four extensions (any letter case).
bool HasToolExtension(const std::string& name);

// The name with a counted extension replaced by ext (".pgp", ".asc" or
// ".sig"), or with ext appended when it has none. A result equal to the input
// would overwrite it, so then ext is appended instead.
std::string WithExtension(const std::string& name, const std::string& ext);

// Where a decrypted file goes: the input without its counted extension; an
// input without one gets ".out" so the input is never the output.
std::string DecryptedName(const std::string& input);

// Names to try, in order, for a file to decrypt.
std::vector<std::string> DecryptCandidates(const std::string& typed);

// Names to try, in order, for a file of keys to add: as for decrypting, without ".sig".
std::vector<std::string> KeyFileCandidates(const std::string& typed);

}  // namespace pgp
