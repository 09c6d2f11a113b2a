#pragma once
// A form's title line: exactly one screen row, so the line end moves down one row only.
#include <cstddef>

#include "frame/forms.h"

namespace cd {

template <std::size_t N>
void SayTitle(Shell& s, const char (&title)[N]) {
  static_assert(N - 1 == 80, "a title line fills the 80 columns exactly");
  Say(s, title);
}

}  // namespace cd
