#pragma once
// Text helpers the tests share for comparing screen rows.
#include <algorithm>
#include <string>
#include <utility>

namespace cd::test {

// A row without its trailing blanks.
inline std::string Trimmed(std::string row) {
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

// A row without blanks at either end.
inline std::string Stripped(std::string row) {
  row = Trimmed(std::move(row));
  return row.substr(std::min(row.size(), row.find_first_not_of(' ')));
}

}  // namespace cd::test
