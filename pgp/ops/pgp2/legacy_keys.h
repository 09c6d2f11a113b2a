// The key operations on PGP 2 keyrings, carried out with gpg1.
#pragma once

#include <optional>

#include "pgp/format/arguments.h"
#include "pgp/system/terminal.h"

namespace pgp::legacy {

int View(const Request& req, Terminal& tty);
std::optional<int> Add(const Request& req, Terminal& tty);

}  // namespace pgp::legacy
