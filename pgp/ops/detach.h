// Splitting a signed message into its text and a detached signature: -b.
#pragma once

#include "pgp/format/arguments.h"
#include "pgp/ops/message_parts.h"
#include "pgp/system/terminal.h"

namespace pgp {

int Split(const Request& req, const MessageInput& message, Terminal& tty);

}  // namespace pgp
