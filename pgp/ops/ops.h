// The commands, one switch family each: the request goes to the PGP 2 operations when it
// concerns PGP 2 material, else to the modern ones.
#pragma once

#include "pgp/format/arguments.h"

namespace pgp {

int RunRequest(const Request& req);

}  // namespace pgp
