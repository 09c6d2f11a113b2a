// -ks and -krs: a key certified with the user's own, and certifications taken off a key.
#pragma once

#include "pgp/format/arguments.h"
#include "pgp/system/terminal.h"

namespace pgp {

int CertifyKey(const Request& req, Terminal& tty);
int RemoveKeySignatures(const Request& req, Terminal& tty);

}  // namespace pgp
