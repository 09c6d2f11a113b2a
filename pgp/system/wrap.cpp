#include "pgp/system/wrap.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <string_view>

#include "edit/wrap.h"

namespace pgp {
namespace {

bool Continuation(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

}  // namespace

size_t TerminalColumns(int fd) {
  if (!isatty(fd)) return 0;
  struct winsize ws;
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
}

size_t DisplayWidth(const std::string& text) {
  size_t n = 0;
  for (char c : text)
    if (!Continuation(c)) ++n;
  return n;
}

std::string WrapWords(const std::string& text, size_t width, std::optional<size_t> indent) {
  // A key listing's mark reads as one: broken at its blanks it no longer stands out.
  static constexpr std::string_view kRevoked = "*** KEY REVOKED ***";
  cd::WrapRules rules;
  rules.hang = indent;
  rules.wholeMarks = {kRevoked};
  return cd::WrapLines(text, width, rules);
}

std::string WrapFor(int fd, const std::string& text) {
  return WrapWords(text, TerminalColumns(fd));
}

}  // namespace pgp
