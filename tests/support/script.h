#pragma once
// Script events the tests write for the headless device.
#include <string>
#include <vector>

namespace cd::test {

// One `line` event per answer: the answer typed and Enter (Enter alone for "").
inline std::string Lines(const std::vector<std::string>& answers) {
  std::string s;
  for (const std::string& a : answers) s += "line " + a + "\n";
  return s;
}

}  // namespace cd::test
