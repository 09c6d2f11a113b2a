#pragma once
// Runs the shell in-process on the headless device and keeps the machine for inspection.
#include <memory>
#include <string>
#include <vector>

#include "devices/headless.h"
#include "frame/shell.h"
#include "machine/machine.h"

namespace cd::test {

struct Run {
  std::unique_ptr<Machine> machine;
  std::unique_ptr<Shell> shell;
  int status = -1;
  std::string message;
  std::string Row(int row) const { return machine->screen().TextDump().substr((row - 1) * 81, 80); }
  std::string Dump() const { return machine->screen().TextDump(); }
};

// Builds a machine over a headless device with `script`; `mouse` says whether a driver answers.
inline Run MakeRun(const std::string& script, bool mouse = true,
                   std::vector<std::string> args = {}) {
  Run r;
  r.machine = std::make_unique<Machine>(
      std::make_unique<HeadlessDevice>(ParseScript(script, "test"), "test", mouse),
      std::move(args));
  r.shell = std::make_unique<Shell>(*r.machine);
  return r;
}

// Runs `body` until the program ends (normally the script running out, status 3).
template <typename F>
void Until(Run& r, F body) {
  try {
    body();
  } catch (const ProgramEnd& e) {
    r.status = e.status;
    r.message = e.message;
  }
}

}  // namespace cd::test
