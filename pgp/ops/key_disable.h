// -kd: the user's own key revoked by a key compromise certificate, another's disabled or enabled.
#pragma once

#include "pgp/format/arguments.h"
#include "pgp/system/terminal.h"

namespace pgp {

int DisableKey(const Request& req, Terminal& tty);

}  // namespace pgp
