// PGP 2 keys and messages, which GnuPG 2 no longer reads, carried out with
// GnuPG 1.4 (gpg1) on the old keyring files themselves.
#pragma once

#include <optional>

#include "pgp/format/arguments.h"
#include "pgp/ops/message_parts.h"
#include "pgp/system/terminal.h"

namespace pgp {

// The commands' ways with PGP 2 material, each tried before the usual engine's: the exit status
// when req concerns PGP 2 material and was carried out here; nothing when it is the usual
// engine's business. message: the message file the request reads, with its shape (nullptr for a
// request that reads none).
// -m, -b and a line without a switch, on a message.
std::optional<int> LegacyMessage(const Request& req, const MessageInput* message, Terminal& tty);
// -e for recipients only the PGP 2 keyrings have keys for.
std::optional<int> LegacyEncrypt(const Request& req, const MessageInput* message, Terminal& tty);
// -kv on the PGP 2 keyrings, beside the usual listing or on a named one.
std::optional<int> LegacyView(const Request& req, const MessageInput* message, Terminal& tty);
// -ka of a file that holds PGP 2 keys.
std::optional<int> LegacyAdd(const Request& req, const MessageInput* message, Terminal& tty);

}  // namespace pgp
