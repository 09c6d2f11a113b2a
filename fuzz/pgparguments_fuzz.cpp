// Our pgp's argument parser: any argument vector (NUL-separated in the input) parses to a
// request or to one line of error.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "pgp/format/arguments.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      args.emplace_back();
    else
      args.back() += char(data[i]);
  }
  const bool keyringExists = size && (data[0] & 1);
  auto result = pgp::ParseCommandLine(
      args, keyringExists ? +[](const std::string&) { return true; }
                          : +[](const std::string&) { return false; });
  if (auto* error = std::get_if<std::string>(&result))
    if (error->empty() || error->find('\n') != std::string::npos) __builtin_trap();
  return 0;
}
