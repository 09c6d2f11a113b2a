#include "machine/pasted_message.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "machine/signals.h"

namespace cd {
namespace {

struct BlockKind {
  std::string_view begin, end, name;
};
// A clear-signed message ends where its signature does.
constexpr BlockKind kKinds[] = {
    {"-----BEGIN PGP MESSAGE-----", "-----END PGP MESSAGE-----", "message.asc"},
    {"-----BEGIN PGP SIGNED MESSAGE-----", "-----END PGP SIGNATURE-----", "message.asc"},
    {"-----BEGIN PGP SIGNATURE-----", "-----END PGP SIGNATURE-----", "signature.asc"},
    {"-----BEGIN PGP PUBLIC KEY BLOCK-----", "-----END PGP PUBLIC KEY BLOCK-----", "key.asc"},
};

// The paste's lines without their line ends; a blank at the end of a line is dropped, as a
// mail window often adds one.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find_first_of("\r\n");
    std::string_view line = text.substr(0, end);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + (text.substr(end, 2) == "\r\n" ? 2 : 1));
  }
  return lines;
}

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(size_t(n));
  }
  return true;
}

}  // namespace

ArmoredBlock FindArmoredBlock(std::string_view paste) {
  const std::vector<std::string_view> lines = Lines(paste);
  for (size_t first = 0; first < lines.size(); ++first)
    for (const BlockKind& kind : kKinds) {
      if (lines[first] != kind.begin) continue;
      for (size_t last = first + 1; last < lines.size(); ++last) {
        if (lines[last] != kind.end) continue;
        ArmoredBlock block{{}, std::string(kind.name)};
        for (size_t i = first; i <= last; ++i) {
          block.text += lines[i];
          block.text += '\n';
        }
        return block;
      }
    }
  return {};
}

PastedMessages::~PastedMessages() { Clear(); }

std::string PastedMessages::Keep(const ArmoredBlock& block) {
  if (folder_.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/cipherdesk-paste.XXXXXX";
    if (!mkdtemp(pattern.data())) return {};  // mkdtemp makes it 0700
    folder_ = pattern;
  }
  // A second paste of the same kind in one form (a signature and its text's signature) gets a
  // name of its own.
  std::string path = folder_ + "/" + block.name;
  for (int n = 2; access(path.c_str(), F_OK) == 0; ++n)
    path = folder_ + "/" + block.name.substr(0, block.name.size() - 4) + "-" + std::to_string(n) +
           ".asc";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return {};
  // Listed before it is written, so that no path leaves it behind.
  files_.push_back(path);
  Publish();
  const bool written = WriteAll(fd, block.text);
  if (close(fd) != 0 || !written) {
    unlink(path.c_str());
    files_.pop_back();
    Publish();
    return {};
  }
  return path;
}

void PastedMessages::Clear() {
  for (const std::string& f : files_) unlink(f.c_str());
  if (!folder_.empty()) rmdir(folder_.c_str());
  files_.clear();
  folder_.clear();
  Publish();
}

void PastedMessages::Publish() {
  SetPasteCleanup(folder_, files_);
  if (folder_.empty())
    unsetenv(kPasteFolderVariable);
  else
    setenv(kPasteFolderVariable, folder_.c_str(), 1);
}

}  // namespace cd
