// Finding a program on a search path as execvp does, one walk for both programs: the shell's
// commands and the programs our pgp starts (gpg, its agent client, gpg1).
#pragma once

#include <optional>
#include <string>

namespace cd {

// `name` as execvp would find it: a name with a slash is taken as it is (when it exists);
// otherwise the first executable regular file of that name in `searchPath` (an empty entry is
// the current folder).
std::optional<std::string> FindProgram(const std::string& name, const std::string& searchPath);

}  // namespace cd
