/*
 * Turns a file name into an output name or an ordered list of names to try; each function asks
 * HasToolExtension first, and cutting four characters off relies on its answer.
 */
#include "pgp/format/names.h"

#include <strings.h>

namespace pgp {

bool HasToolExtension(const std::string& name) {
  if (name.size() < 4) return false;
  const char* tail = name.c_str() + name.size() - 4;
  // A bare ".pgp" is a hidden file's whole name, not an extension.
  if (name.size() == 4 || name[name.size() - 5] == '/') return false;
  return strcasecmp(tail, ".pgp") == 0 || strcasecmp(tail, ".asc") == 0 ||
         strcasecmp(tail, ".sig") == 0 || strcasecmp(tail, ".gpg") == 0;
}

std::string WithExtension(const std::string& name, const std::string& ext) {
  if (HasToolExtension(name)) {
    // With ext ".asc", "a.pgp" gives "a.asc"; "a.asc" would give itself, so it falls through to
    // "a.asc.asc". The comparison is case-sensitive, so "a.ASC" does become "a.asc".
    std::string replaced = name.substr(0, name.size() - 4) + ext;
    if (replaced != name) return replaced;
  }
  return name + ext;
}

std::string DecryptedName(const std::string& input) {
  if (HasToolExtension(input)) return input.substr(0, input.size() - 4);
  return input + ".out";
}

std::vector<std::string> DecryptCandidates(const std::string& typed) {
  if (HasToolExtension(typed)) return {typed};
  return {typed, typed + ".pgp", typed + ".asc", typed + ".sig", typed + ".gpg"};
}

std::vector<std::string> KeyFileCandidates(const std::string& typed) {
  if (HasToolExtension(typed)) return {typed};
  return {typed, typed + ".asc", typed + ".pgp", typed + ".gpg"};
}

}  // namespace pgp
