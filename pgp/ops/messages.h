// Encrypting, signing, decrypting and splitting messages with the usual engine.
#pragma once

#include "pgp/format/arguments.h"

namespace pgp {

int EncryptOrSign(const Request& req);
int Decrypt(const Request& req);
int Split(const Request& req);

}  // namespace pgp
