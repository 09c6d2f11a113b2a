// The command-line splitter: any line splits, and never into more arguments than blanks allow.
#include <cstddef>
#include <cstdint>
#include <string>

#include "command/command_line.h"
#include "edit/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  const auto args = cd::SplitCommandLine(line);
  size_t chars = 0;
  for (const auto& a : args) {
    chars += a.size();
    if (a.find('"') != std::string::npos) __builtin_trap();  // quotes are always removed
  }
  if (chars > line.size() || args.size() > line.size() / 2 + 1) __builtin_trap();
  cd::CountUtf8(line);
  return 0;
}
