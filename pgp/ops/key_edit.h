// -ke: a user ID or pass phrase of the user's own key, or how far another key's owner is trusted.
#pragma once

#include "pgp/format/arguments.h"
#include "pgp/system/terminal.h"

namespace pgp {

int EditKey(const Request& req, Terminal& tty);

}  // namespace pgp
