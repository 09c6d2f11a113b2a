#include "frame/completion.h"

#include <algorithm>

#include "command/capture.h"
#include "edit/file_names.h"
#include "edit/utf8.h"

namespace cd {
namespace {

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

// Whether the listing shows `id` with an escape ("\x" and two hex digits) in place of a byte
// that is not printable UTF-8: typed as shown, it names no key.
bool ShownEscaped(std::string_view id) {
  auto hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  for (size_t at = id.find("\\x"); at != std::string_view::npos; at = id.find("\\x", at + 1))
    if (at + 3 < id.size() && hex(id[at + 2]) && hex(id[at + 3])) return true;
  return false;
}

bool IsKeyId(std::string_view w) {
  return w.size() >= 8 && std::all_of(w.begin(), w.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
         });
}

// The e-mail address in a user id ("Name <address>"), or empty.
std::string_view Address(std::string_view id) {
  const size_t lt = id.find('<'), gt = id.find('>', lt == std::string_view::npos ? 0 : lt);
  if (lt == std::string_view::npos || gt == std::string_view::npos || gt <= lt + 1) return {};
  return id.substr(lt + 1, gt - lt - 1);
}

}  // namespace

Completion CompleteFileName(std::string_view typed) {
  // A name with a double quotation mark can't be carried by a command line: not offered.
  return cd::CompleteFileName(
      typed, [](std::string_view name) { return name.find('"') == std::string_view::npos; });
}

Completion CompleteUserId(std::string_view typed, const std::vector<ListedKey>& keys) {
  Completion c;
  c.ignoreCase = true;
  for (const ListedKey& key : keys) {
    std::string_view match;
    for (const std::string& id : key.userIds)
      if (StartsWithFolded(id, typed)) {
        match = id;
        break;
      }
    if (match.empty())
      for (const std::string& id : key.userIds)
        if (const std::string_view a = Address(id); !a.empty() && StartsWithFolded(a, typed)) {
          match = a;
          break;
        }
    if (match.empty()) continue;
    std::string candidate(match);
    const bool carried = !ShownEscaped(match) && match.find('"') == std::string_view::npos &&
                         !match.starts_with('-');
    if (!carried) {
      if (!IsKeyId(key.keyId)) continue;  // nothing that finds the key can be offered
      candidate = "0x" + key.keyId;
    }
    if (std::find(c.candidates.begin(), c.candidates.end(), candidate) != c.candidates.end())
      continue;
    c.candidates.push_back(std::move(candidate));
    c.shown.emplace_back(match);
    c.beside.push_back(key.keyId);
  }
  return c;
}

std::vector<ListedKey> KeysOfListing(std::string_view listing, bool secretOnly) {
  std::vector<ListedKey> keys;
  size_t idColumn = 0;  // where the user ids of the key being read start
  bool keep = false;
  auto add = [&](std::string id) {
    for (std::string_view flag : {"  *** KEY REVOKED ***", "  (disabled)", "  (expired)"})
      if (id.ends_with(flag)) {
        if (flag == "  *** KEY REVOKED ***") {
          keys.pop_back();  // the whole key, its further user ids too
          keep = false;
          return;
        }
        id.resize(id.size() - flag.size());
      }
    while (!id.empty() && id.back() == ' ') id.pop_back();
    if (id.empty() || id == "(no user ID)") return;
    keys.back().userIds.push_back(std::move(id));
  };
  size_t at = 0;
  while (at < listing.size()) {
    size_t end = listing.find('\n', at);
    if (end == std::string_view::npos) end = listing.size();
    std::string_view line = listing.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("pub ") || line.starts_with("sec ")) {
      keep = !secretOnly || line.starts_with("sec ");
      idColumn = 0;
      // The user id follows the date field, and the key ID comes before it ("1024/4F2AD2AB"
      // in the classic tool's listing).
      std::string_view keyId;
      size_t i = 3;
      while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        const size_t wordEnd = std::min(line.find(' ', i), line.size());
        const std::string_view word = line.substr(i, wordEnd - i);
        if (IsDate(word)) {
          idColumn = wordEnd + 1;
          break;
        }
        keyId = word.substr(word.find('/') == std::string_view::npos ? 0 : word.find('/') + 1);
        i = wordEnd;
      }
      if (keep) keys.push_back({std::string(keyId), {}});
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
  std::erase_if(keys, [](const ListedKey& k) { return k.userIds.empty(); });
  return keys;
}

std::vector<ListedKey> KeyringKeys(bool secretOnly) {
  const std::optional<std::string> listing = CaptureOutput({"pgp", "-kv"}, kListingMs);
  if (!listing) return {};
  return KeysOfListing(*listing, secretOnly);
}

}  // namespace cd
