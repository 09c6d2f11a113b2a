// Encrypting, signing, decrypting and splitting messages with the usual engine.
#pragma once

#include "pgp/format/arguments.h"
#include "pgp/system/terminal.h"

namespace pgp {

int EncryptOrSign(const Request& req, Terminal& tty);
int Decrypt(const Request& req, Terminal& tty);
int Split(const Request& req, Terminal& tty);

}  // namespace pgp
