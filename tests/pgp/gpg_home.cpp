/*
 * Gives each test a temporary tree of its own and runs gpg and pgp inside it. The constructor
 * makes one root with a key home and a work folder; gpg is pointed at the home by an argument, pgp
 * by the environment, and both start in the work folder. The destructor stops the gpg daemons
 * before it deletes the root. The free functions read and write test files and examine what a run
 * printed.
 */
#include "pgp/gpg_home.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace pgptest {

GpgHome::GpgHome() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pgp-test.XXXXXX";
  // mkdtemp writes the final name over the X's, so it gets a writable copy with its own
  // terminating zero.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  std::string root(buf.data());
  home = root + "/home";
  work = root + "/work";
  mkdir(home.c_str(), 0700);
  mkdir(work.c_str(), 0755);
  // Nothing in a test may reach for the network.
  WriteFile(home + "/gpg.conf", "auto-key-locate local\nno-auto-key-retrieve\n");
}

GpgHome::~GpgHome() {
  // An agent left running on a deleted home stalls later runs.
  RunCaptured({"gpgconf", "--homedir", home, "--kill", "all"}, {});
  // With an error code remove_all reports a failure there instead of throwing out of the
  // destructor.
  std::error_code ec;
  // The parent of home is the root, so folders a test made beside work go too.
  std::filesystem::remove_all(std::filesystem::path(home).parent_path(), ec);
}

std::string GpgHome::AddKey(const std::string& uid, const std::string& passphrase) {
  // Loopback takes the passphrase from the arguments, so no pinentry can stop the run to ask.
  RunResult r = Gpg({"--batch", "--pinentry-mode", "loopback", "--passphrase", passphrase,
                     "--quick-gen-key", uid, "future-default", "default", "never"});
  if (r.exitCode != 0) throw std::runtime_error("key generation failed: " + r.output);
  RunResult list = Gpg({"--with-colons", "--list-keys", "--", uid});
  // The newline ties the match to a line start; the first such record is the primary key's, ahead
  // of its subkey's.
  size_t at = list.output.find("\nfpr:");
  if (at == std::string::npos) throw std::runtime_error("new key not listed");
  std::string line = list.output.substr(at + 1, list.output.find('\n', at + 1) - at - 1);
  // "fpr" and nine colons fill positions 0 to 11, so the 40 hex digits begin at 12.
  return line.substr(12, 40);
}

RunResult GpgHome::Gpg(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"gpg", "--homedir", home};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCaptured(argv, {}, work);
}

RunResult GpgHome::Pgp(const std::vector<std::string>& args) const {
  return RunCaptured(PgpArgv(args), Env(), work);
}

std::vector<std::string> PgpArgv(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {PGP_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// A file that can't be opened reads as "", the same as an empty one; Exists tells them apart.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat doesn't follow links, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

bool TerminalSafe(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return false;
    if (c < 0x80) continue;
    // Sequence length by lead byte: 0xe2 gives 3, while a stray continuation byte such as 0x85, or
    // 0xc0, gives 0 and is refused.
    const size_t n = c >= 0xf5 ? 0 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 0;
    if (n == 0 || s.size() - i < n) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    // U+0080 to U+009F are encoded as c2 80 to c2 9f.
    if (c == 0xc2 && static_cast<unsigned char>(s[i + 1]) < 0xa0) return false;  // C1
    i += n - 1;
  }
  return true;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  // Moving on by one counts overlaps: "aa" is found twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string LastLine(const std::string& text) {
  // For "a\nb\n\n" end is 2 and nl is 1, so the result is "b"; text of newlines alone gives "".
  const size_t end = text.find_last_not_of('\n');
  if (end == std::string::npos) return "";
  const size_t nl = text.rfind('\n', end);
  const size_t start = nl == std::string::npos ? 0 : nl + 1;
  return text.substr(start, end + 1 - start);
}

}  // namespace pgptest
