/*
 * Prints the commands' lines, settles output names with the user and works out what a decrypted
 * text is called. Failures flush stdout before writing to stderr, so lines keep their order.
 * ConfirmOutput runs the naming dialogue and leaves refusals to a check, such as the one
 * EncryptionOutputCheck builds. TextName and PastedTextName both rest on IsPasted, which compares
 * resolved folders.
 */
#include "pgp/ops/common.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "pgp/format/names.h"
#include "pgp/system/files.h"
#include "pgp/system/terminal.h"
#include "pgp/system/wrap.h"

namespace pgp {

int Fail(const std::string& line) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", WrapFor(STDERR_FILENO, line).c_str());
  std::fflush(stderr);
  return 1;
}

// Buffered: stdout goes out in large blocks, and is flushed before anything is asked or said on
// the terminal or on stderr. On a terminal, lines break between words.
void Say(const std::string& line) { std::printf("%s\n", WrapFor(STDOUT_FILENO, line).c_str()); }

bool ConfirmOutput(Terminal& tty, std::string& path, const OutputCheck& check) {
  // Work on a copy: after a cancel, path still holds the old name for the caller's message.
  std::string name = path;
  while (FileExists(name) &&
         !tty.AskYesNo("Output file '" + name + "' already exists. Overwrite (y/N)? ")) {
    for (;;) {
      auto typed = tty.Ask("Enter a new file name (Enter = cancel): ");
      if (!typed || typed->empty()) return false;
      std::string candidate = *typed;
      // The check may change candidate, so the folder is taken from it only afterwards.
      auto why = check ? check(candidate) : OutputRefusal(candidate);
      // A name in a folder that isn't there would fail only once the work is done.
      size_t slash = candidate.rfind('/');
      // The slash stays, so "/a" gives "/" and "out/a" gives "out/"; a bare name gives ".".
      std::string folder = slash == std::string::npos ? "." : candidate.substr(0, slash + 1);
      if (!why && NodeKind(folder) != "a folder")
        why = Refusal{"There is no folder '" + folder + "'; choose another name."};
      if (!why) {
        name = candidate;
        break;
      }
      Say(why->line);
    }
  }
  path = name;
  return true;
}

namespace {

// Resolves links and dots so that two spellings of one folder compare equal; empty when the path
// can't be resolved.
std::string RealFolder(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

bool IsPasted(const std::string& input) {
  const char* folder = std::getenv("CIPHERDESK_PASTE_FOLDER");
  if (!folder || !*folder) return false;
  const size_t slash = input.rfind('/');
  if (slash == std::string::npos) return false;
  const std::string pasted = RealFolder(folder);
  // Without the empty test, two folders that both fail to resolve would count as the same.
  return !pasted.empty() && RealFolder(input.substr(0, slash + 1)) == pasted;
}

bool PlainName(const std::string& name) {
  if (name.empty() || name == "_CONSOLE" || name.starts_with('.') || name.starts_with('-') ||
      name.find('/') != std::string::npos)
    return false;
  // Unsigned, so bytes from 0x80 up, as in UTF-8 names, aren't taken for control characters.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace

std::string TextName(const std::string& input) {
  std::string name = DecryptedName(input);
  if (!IsPasted(input)) return name;
  return name.substr(name.rfind('/') + 1);
}

std::string PastedTextName(const std::string& input, const std::string& carried,
                           const std::string& name) {
  if (!IsPasted(input) || !PlainName(carried) || IsSpecialFile(carried)) return name;
  return carried;
}

OutputCheck EncryptionOutputCheck(const Request& req) {
  // Holds req by reference: the request must outlive the returned check.
  return [&req](std::string& name) -> std::optional<Refusal> {
    if (auto why = OutputRefusal(name)) return why;
    if (req.wipe && SameFile(req.file, name))
      return Refusal{"'" + name + "' is the file to be wiped; choose another name."};
    if (req.wipe && IsSpecialFile(name))
      return Refusal{
          "'" + name +
          "' is not a regular file, so the original can't be wiped; choose another name."};
    return std::nullopt;
  };
}

std::string UserIdOrAsk(Terminal& tty, const Request& req, const std::string& why) {
  // An empty first user id counts as none given.
  if (!req.userIds.empty() && !req.userIds[0].empty()) return req.userIds[0];
  Say("A user ID is required to select " + why + ".");
  return tty.Ask("Enter the key's user ID: ").value_or("");
}

int Usage() {
  std::fputs(UsageText().c_str(), stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace pgp
