// The key operations on PGP 2 keyrings, carried out with gpg1.
#pragma once

#include <optional>

#include "pgp/format/arguments.h"

namespace pgp::legacy {

int View(const Request& req);
std::optional<int> Add(const Request& req);

}  // namespace pgp::legacy
