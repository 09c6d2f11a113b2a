#pragma once
#include <string_view>

namespace cd {
class Machine;
// Runs one command line on the machine's screen and returns when it has ended.
void RunCommandLine(Machine& machine, std::string_view line);
}  // namespace cd
