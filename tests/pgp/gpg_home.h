// A throwaway key home with keys made for one test, and a folder for its files.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "pgp/pty_session.h"

namespace pgptest {

class GpgHome {
 public:
  GpgHome();
  ~GpgHome();
  GpgHome(const GpgHome&) = delete;
  GpgHome& operator=(const GpgHome&) = delete;

  // Makes a key pair (ed25519 with an encryption subkey) and returns its fingerprint.
  std::string AddKey(const std::string& uid, const std::string& passphrase = "");
  // gpg itself in this home, for setting up and for checking results independently.
  RunResult Gpg(const std::vector<std::string>& args) const;
  // pgp without a terminal.
  RunResult Pgp(const std::vector<std::string>& args) const;
  // Path of a file in the work folder.
  std::string File(const std::string& name) const { return work + "/" + name; }
  std::map<std::string, std::string> Env() const { return {{"GNUPGHOME", home}}; }

  std::string home;  // GNUPGHOME
  std::string work;  // the current folder of every pgp run
};

std::vector<std::string> PgpArgv(const std::vector<std::string>& args);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
bool Exists(const std::string& path);
// Text holds no byte a terminal takes as a command: no C0 control (newline included), no DEL,
// no C1 control as a byte or as a UTF-8 character, and it is valid UTF-8 throughout.
bool TerminalSafe(const std::string& text);
// Whether text holds part, and how many times.
bool Has(const std::string& text, const std::string& part);
size_t Count(const std::string& text, const std::string& part);
// The last line of text that holds anything, without its line end; a carriage return is kept,
// so that one said at the end of a line shows.
std::string LastLine(const std::string& text);

}  // namespace pgptest
