#pragma once
// Text helpers the tests share for comparing screen rows and reading what a run wrote.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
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

// The whole of a file; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace cd::test
