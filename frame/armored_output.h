#pragma once
// The armored file a run writes (an e-mail answer, an extracted key, a detached signature), for
// the wait at its end to copy to the clipboard.
#include <string>
#include <string_view>
#include <vector>

namespace cd {

// The most of a file the clipboard is given: an armored key or message, not a whole archive.
inline constexpr size_t kMaxCopiedBytes = 1 << 20;

class ArmoredOutput {
 public:
  // Notes, before the run, the files with the ".asc" name of each file argument of `cmdLine`.
  explicit ArmoredOutput(std::string_view cmdLine);
  // After it: the first of them that the run made or changed and that holds armor, or "".
  std::string Written() const;

 private:
  struct Seen {
    std::string name;
    bool existed = false;
    long long ino = 0, size = 0, mtimeNs = 0;
  };
  static Seen Look(const std::string& name);
  std::vector<Seen> before_;
};

// The text of the armored file `name` for the clipboard, or "" when it cannot be
// read, is larger than kMaxCopiedBytes or holds no armor.
std::string ArmoredText(const std::string& name);

}  // namespace cd
