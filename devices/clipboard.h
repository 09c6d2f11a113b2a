#pragma once
// The clipboard as a terminal takes it: OSC 52, which xterm, tmux (set-clipboard on), kitty,
// foot and iTerm pass on to the desktop, over ssh too.
#include <string>
#include <string_view>

namespace cd {

// Base64 (RFC 4648, with padding) of `bytes`.
std::string Base64(std::string_view bytes);

// The sequence that puts `text` on the clipboard ("c") of the terminal.
std::string Osc52(std::string_view text);

}  // namespace cd
