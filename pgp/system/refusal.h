// Why something is not done, as the one line the user is shown.
#pragma once

#include <string>

namespace pgp {

// Returned as std::optional<Refusal>: nothing means "go ahead". A function whose optional string
// is a value (a name found, an answer typed) keeps std::optional<std::string>, so a signature
// says at a glance which of the two it gives.
struct Refusal {
  std::string line;
};

}  // namespace pgp
