// The key commands (-k) with the usual engine.
#pragma once

#include <optional>
#include <string>

#include "pgp/format/arguments.h"
#include "pgp/system/refusal.h"
#include "pgp/system/terminal.h"

namespace pgp {

int KeyCommand(const Request& req, Terminal& tty);
// The one line that refuses a key command before anything runs, when a keyring or key file it
// names is something else than a file (a device, a FIFO, a folder, a socket).
std::optional<Refusal> KeyFilesRefused(const Request& req);

}  // namespace pgp
