/*
 * Offers the entries of a folder that continue the typed text. CompleteFileName splits that text
 * at its last slash, reads the folder and passes each matching name through AnswerHolds before the
 * caller's own filter. The result is a Completion of whole paths.
 */
#include "edit/file_names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "edit/utf8.h"

namespace cd {
namespace {

constexpr size_t kMaxNames = 20000;  // a folder larger than this is not listed past it

}  // namespace

bool AnswerHolds(std::string_view text) {
  const std::u32string chars = DecodeUtf8(text);
  if (EncodeUtf8(chars) != text) return false;
  return std::none_of(chars.begin(), chars.end(), IsControl);
}

Completion CompleteFileName(std::string_view typed, bool (*offered)(std::string_view)) {
  Completion c;
  // "docs/re" splits into folder "docs/" and part "re", so shownFrom is 5; without a slash the
  // folder stays empty and the current directory is read.
  const size_t slash = typed.rfind('/');
  const std::string folder(slash == std::string_view::npos ? "" : typed.substr(0, slash + 1));
  const std::string_view part = slash == std::string_view::npos ? typed : typed.substr(slash + 1);
  c.shownFrom = folder.size();
  DIR* d = opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return c;
  size_t seen = 0;
  while (dirent* e = readdir(d)) {
    if (++seen > kMaxNames) break;
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (name.starts_with('.') && !part.starts_with('.')) continue;
    if (!name.starts_with(part) || !AnswerHolds(name) || (offered && !offered(name))) continue;
    std::string whole = folder + std::string(name);
    bool isFolder = e->d_type == DT_DIR;
    // The entry's own type does not settle these two, so stat follows the path; a dangling link
    // stays a plain name.
    if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
      struct stat st {};
      isFolder = stat(whole.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (isFolder) whole += '/';
    c.candidates.push_back(std::move(whole));
  }
  closedir(d);
  std::sort(c.candidates.begin(), c.candidates.end());
  return c;
}

}  // namespace cd
