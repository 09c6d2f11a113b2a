// Opening a message: decrypting it, checking its signatures, showing it, and checking a
// detached signature against its text.
#pragma once

#include "pgp/format/arguments.h"
#include "pgp/system/terminal.h"

namespace pgp {

int Decrypt(const Request& req, Terminal& tty);

}  // namespace pgp
