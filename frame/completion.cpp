/*
 * Builds the candidate lists for completing an answer, either by reading one folder or by parsing
 * the text of a key listing. KeyringUserIds runs the tool and passes its output to
 * UserIdsOfListing; the ids found there are what CompleteUserId filters by the typed start. No
 * state is kept between calls, and a folder or listing that cannot be read gives an empty list,
 * not an error.
 */
#include "frame/completion.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "command/capture.h"

namespace cd {
namespace {

constexpr size_t kMaxNames = 20000;  // a folder larger than this is not listed past it
constexpr int kListingMs = 5000;

// Folds ASCII letters only; other bytes, such as those of accented letters in UTF-8, must match
// exactly.
char Folded(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool StartsWithFolded(std::string_view s, std::string_view start) {
  if (s.size() < start.size()) return false;
  for (size_t i = 0; i < start.size(); ++i)
    if (Folded(s[i]) != Folded(start[i])) return false;
  return true;
}

// A listing's date field: digits with "-" or "/" between ("2024-05-01", "1993/05/21").
bool IsDate(std::string_view w) {
  if (w.size() < 8) return false;
  bool digit = false, sep = false;
  for (char c : w) {
    if (c >= '0' && c <= '9')
      digit = true;
    else if (c == '-' || c == '/')
      sep = true;
    else
      return false;
  }
  // Both are needed: "12345678" has no separator and "--------" no digit.
  return digit && sep;
}

}  // namespace

Completion CompleteFileName(std::string_view typed) {
  Completion c;
  const size_t slash = typed.rfind('/');
  // "docs/re" splits into folder "docs/" and part "re". Without a slash the folder stays empty:
  // "." is then read, but the candidates get no "./" in front.
  const std::string folder(slash == std::string_view::npos ? "" : typed.substr(0, slash + 1));
  const std::string_view part = slash == std::string_view::npos ? typed : typed.substr(slash + 1);
  c.shownFrom = folder.size();
  DIR* d = opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return c;
  size_t seen = 0;
  while (dirent* e = readdir(d)) {
    // Skipped entries count too, so the limit bounds the reading itself and not just the matches.
    if (++seen > kMaxNames) break;
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (name.starts_with('.') && !part.starts_with('.')) continue;
    if (!name.starts_with(part)) continue;
    std::string whole = folder + std::string(name);
    bool isFolder = e->d_type == DT_DIR;
    // The entry type does not say what a link points to, and some file systems report none. stat
    // follows the link; a dangling one fails and stays a plain name.
    if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
      struct stat st {};
      isFolder = stat(whole.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (isFolder) whole += '/';
    c.candidates.push_back(std::move(whole));
  }
  closedir(d);
  // readdir promises no order.
  std::sort(c.candidates.begin(), c.candidates.end());
  return c;
}

Completion CompleteUserId(std::string_view typed, const std::vector<std::string>& ids) {
  Completion c;
  c.ignoreCase = true;
  for (const std::string& id : ids)
    if (StartsWithFolded(id, typed) &&
        std::find(c.candidates.begin(), c.candidates.end(), id) == c.candidates.end())
      c.candidates.push_back(id);
  return c;
}

std::vector<std::string> UserIdsOfListing(std::string_view listing, bool secretOnly) {
  std::vector<std::string> ids;
  // 0 means that no key is being read.
  size_t idColumn = 0;  // where the user ids of the key being read start
  bool keep = false;
  auto add = [&](std::string id) {
    for (std::string_view flag : {"  *** KEY REVOKED ***", "  (disabled)", "  (expired)"})
      if (id.ends_with(flag)) {
        // Leaves the lambda, so neither the id nor its address is added.
        if (flag == "  *** KEY REVOKED ***") return;
        id.resize(id.size() - flag.size());
      }
    while (!id.empty() && id.back() == ' ') id.pop_back();
    if (id.empty() || id == "(no user ID)") return;
    ids.push_back(id);
    // "Ann <ann>" has lt 4 and gt 8, which also adds "ann"; an empty "<>" adds nothing.
    const size_t lt = id.find('<'), gt = id.find('>', lt == std::string::npos ? 0 : lt);
    if (lt != std::string::npos && gt != std::string::npos && gt > lt + 1)
      ids.push_back(id.substr(lt + 1, gt - lt - 1));
  };
  size_t at = 0;
  while (at < listing.size()) {
    size_t end = listing.find('\n', at);
    if (end == std::string_view::npos) end = listing.size();
    std::string_view line = listing.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("pub ") || line.starts_with("sec ")) {
      // A key that is not kept still sets idColumn below, so its further ids are recognised and
      // passed over.
      keep = !secretOnly || line.starts_with("sec ");
      idColumn = 0;
      // The user id follows the date field.
      size_t i = 3;
      while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        const size_t wordEnd = std::min(line.find(' ', i), line.size());
        if (IsDate(line.substr(i, wordEnd - i))) {
          // In "pub  1024/ABCD 1993/05/21 Ann" the date ends at 25, so ids start at column 26.
          idColumn = wordEnd + 1;
          break;
        }
        i = wordEnd;
      }
      // A line ending with its date puts idColumn one past its size, where substr would throw.
      if (idColumn && idColumn <= line.size() && keep) add(std::string(line.substr(idColumn)));
      continue;
    }
    // A further user id of the same key stands under the first, after blanks only.
    if (idColumn && line.size() > idColumn && line.find_first_not_of(' ') == idColumn) {
      if (keep) add(std::string(line.substr(idColumn)));
    } else if (!line.starts_with(' ') && !line.starts_with("sub ") && !line.starts_with("sig ") &&
               !line.starts_with("rev ")) {
      idColumn = 0;  // the listing's end, or a line of its own
    }
  }
  return ids;
}

std::vector<std::string> KeyringUserIds(bool secretOnly) {
  // The whole keyring is listed either way; secretOnly takes effect in the parsing.
  const std::optional<std::string> listing = CaptureOutput({"pgp", "-kv"}, kListingMs);
  if (!listing) return {};
  return UserIdsOfListing(*listing, secretOnly);
}

}  // namespace cd
