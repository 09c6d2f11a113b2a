// What we read of GnuPG's own files without running it: the trust database's disabled marks, and
// whether its configuration leaves its files where we look.
#pragma once

#include <optional>
#include <set>
#include <string>

namespace pgp {

// The fingerprints (upper-case hex) of the keys the trust database at path marks disabled: none
// when there is no such file, nullopt when it can't be read or is not one.
std::optional<std::set<std::string>> DisabledInTrustDb(const std::string& path);

// Whether the configuration files of the engine's home set none of the options that point it at
// other files or make it judge keys or times otherwise; what we read of the home then is what
// gpg would read.
bool EngineFilesWhereExpected(const std::string& home);

}  // namespace pgp
