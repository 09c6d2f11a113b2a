// The commands, one run function for each: the request goes to the PGP 2 operations when it
// concerns PGP 2 material, else to the modern ones.
#pragma once

#include "pgp/format/arguments.h"
#include "pgp/system/terminal.h"

namespace pgp {

// tty: the one terminal of the run, where every question is asked.
int RunRequest(const Request& req, Terminal& tty);

}  // namespace pgp
