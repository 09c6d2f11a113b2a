// The key commands (-k) with the usual engine: the four kept here, and their refusals.
#pragma once

#include <optional>
#include <string>

#include "pgp/format/arguments.h"
#include "pgp/system/refusal.h"
#include "pgp/system/terminal.h"

namespace pgp {

int GenerateKey(const Request& req, Terminal& tty);  // -kg
int AddKeys(const Request& req, Terminal& tty);      // -ka
int RemoveKey(const Request& req, Terminal& tty);    // -kr
int ExtractKey(const Request& req, Terminal& tty);   // -kx
// The one line that refuses a key command before anything runs, when a keyring or key file it
// names is something else than a file (a device, a FIFO, a folder, a socket).
std::optional<Refusal> KeyFilesRefused(const Request& req);
// The one line that refuses a key command on a named keyring, past its PGP 2 path: the keyring
// is not there though the command reads it (reads), or the run can't have its copy of the trust
// database.
std::optional<Refusal> KeyringRefused(const Request& req, bool reads);

}  // namespace pgp
