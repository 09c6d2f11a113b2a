// Turns the argument vector the menu shell hands us into one request.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "pgp/format/switches.h"

namespace pgp {

struct Request {
  Op op = Op::Usage;
  bool wipe = false;                   // w: wipe the original once the result is in place
  bool eyesOnly = false;               // m with -e: for the recipient's screen only
  bool armor = false;                  // a: armored text output
  bool allSigs = false;                // -kvv: list certifying signatures
  bool fingerprints = false;           // -kvc
  std::string file;                    // message file, key file to add
  std::vector<std::string> userIds;    // recipients, or the one key a key command acts on
  std::optional<std::string> signer;   // -u
  std::optional<std::string> output;   // -o, or the key file of -kx
  std::optional<std::string> keyring;  // last argument of the key commands
};

// -kg, -ka, -kr, -kx, -kv and the other -k commands.
bool IsKeyCommand(Op op);

// The help: every switch's lines, in the order of the table.
std::string UsageText();

// The error is one line meant for the user.
using ParseResult = std::variant<Request, std::string>;

// Only the first argument is a switch group, and a name in a place that holds a file, a user id
// or a keyring is taken as such even when it starts with '-'; the only other switches are -u and
// -o with their values, where a line carries them. namesKeyring tells whether a name is meant as
// a keyring: the key view command needs it to tell a lone keyring from a user id.
ParseResult ParseCommandLine(const std::vector<std::string>& args,
                             bool (*namesKeyring)(const std::string&));

}  // namespace pgp
