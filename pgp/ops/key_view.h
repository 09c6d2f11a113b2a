// -kv, -kvv and -kvc: the keys of a keyring listed as they come, with their user IDs, their
// certifying signatures or their fingerprints.
#pragma once

#include "pgp/format/arguments.h"
#include "pgp/system/terminal.h"

namespace pgp {

int ViewKeys(const Request& req, Terminal& tty);

}  // namespace pgp
