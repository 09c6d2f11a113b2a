/*
 * Looks a program name up by checking the file system afresh on each call: a name with a slash is
 * only tested for existence, others are tried against each path entry in order.
 */
#include "edit/search_path.h"

#include <sys/stat.h>
#include <unistd.h>

namespace cd {

namespace {
bool IsExecutableFile(const std::string& p) {
  struct stat st;
  // Directories usually pass the X_OK test too, so the regular-file check keeps them out.
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
}
}  // namespace

std::optional<std::string> FindProgram(const std::string& name, const std::string& searchPath) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    struct stat st;
    if (stat(name.c_str(), &st) != 0) return std::nullopt;
    return name;  // exists: whether it can run is for exec to say
  }
  size_t start = 0;
  for (;;) {
    const size_t colon = searchPath.find(':', start);
    // "/bin::/usr" yields "/bin", "" and "/usr"; an empty searchPath still yields one empty entry,
    // so "./name" is tried.
    std::string dir = searchPath.substr(start, colon == std::string::npos ? colon : colon - start);
    const std::string candidate =
        dir.empty() ? "./" + name : dir + (dir.back() == '/' ? "" : "/") + name;
    if (IsExecutableFile(candidate)) return candidate;
    if (colon == std::string::npos) return std::nullopt;
    start = colon + 1;
  }
}

}  // namespace cd
