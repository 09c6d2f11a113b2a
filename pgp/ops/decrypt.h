// Opening a message: decrypting it, checking its signatures, showing it, and checking a
// detached signature against its text.
#pragma once

#include "pgp/format/arguments.h"
#include "pgp/ops/message_parts.h"
#include "pgp/system/terminal.h"

namespace pgp {

int Decrypt(const Request& req, const MessageInput& message, Terminal& tty);

}  // namespace pgp
