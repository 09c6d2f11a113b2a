// Text that came from a key (a user ID above all) as it may be put on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace pgp {

// Anyone can put any bytes in a user ID, and a terminal takes ESC, CSI (0x9b) and the other
// controls as commands. Control characters (C0, DEL, C1) and bytes that are not valid UTF-8 are
// shown as \xNN, as gpg's own listing shows them; printable UTF-8 is kept as it is.
std::string VisibleText(std::string_view raw);

// A user ID from a status line, where gpg writes '%' and controls as %XX, shown as above.
std::string VisibleStatusText(std::string_view escaped);

}  // namespace pgp
