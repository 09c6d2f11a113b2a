// Encrypting and signing files: -e, -s, -c and their combinations.
#pragma once

#include "pgp/format/arguments.h"
#include "pgp/system/terminal.h"

namespace pgp {

int EncryptOrSign(const Request& req, Terminal& tty);

}  // namespace pgp
