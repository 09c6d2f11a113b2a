#include "runner.h"

#include "machine.h"

namespace cd {
// Interim: commands are not run yet.
void RunCommandLine(Machine& m, std::string_view) { m.PrintText("Commands cannot be run yet.", true); }
}  // namespace cd
