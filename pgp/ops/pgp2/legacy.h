// PGP 2 keys and messages, which GnuPG 2 no longer reads, carried out with
// GnuPG 1.4 (gpg1) on the old keyring files themselves.
#pragma once

#include <optional>

#include "pgp/format/arguments.h"
#include "pgp/ops/message_parts.h"
#include "pgp/system/terminal.h"

namespace pgp {

// The exit status when req concerns PGP 2 material and was carried out
// here; nothing when it is the usual engine's business. message: the message file the request
// reads, with its shape (nullptr for a request that reads none).
std::optional<int> RunLegacy(const Request& req, const MessageInput* message, Terminal& tty);

}  // namespace pgp
