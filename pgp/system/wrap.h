// Our own lines broken between words to fit the terminal they are shown on: a terminal that
// wraps by itself cuts a key ID or a file name in two.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace pgp {

// Columns of the terminal on fd; 0 when fd is not a terminal or it gives no size.
size_t TerminalColumns(int fd);

// Columns taken by text on the screen: UTF-8 sequences count once.
size_t DisplayWidth(const std::string& text);

// text with every line longer than width broken between words; a word longer than a line is cut
// where the line ends. A continuation line starts with indent blanks (by default the leading
// blanks of its line), unless that leaves less than half the width for the words. Blanks at the
// end of a line (a prompt's) stay with its last word. A key listing's mark "*** KEY REVOKED ***"
// is one word. Width 0 leaves text as it is.
std::string WrapWords(const std::string& text, size_t width,
                      std::optional<size_t> indent = std::nullopt);

// text wrapped to the terminal on fd, or as it is when fd is not a terminal.
std::string WrapFor(int fd, const std::string& text);

}  // namespace pgp
