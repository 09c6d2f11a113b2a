// Splitting a signed message into its text and a detached signature: -b.
#pragma once

#include "pgp/format/arguments.h"
#include "pgp/system/terminal.h"

namespace pgp {

int Split(const Request& req, Terminal& tty);

}  // namespace pgp
