#include "program/program.h"

#include <cstdio>
#include <exception>

#include "frame/shell.h"
#include "machine/machine.h"
#include "machine/signals.h"
#include "program/main_menu.h"

namespace cd {

int RunProgram(std::vector<std::string> args,
               const std::function<std::unique_ptr<Device>()>& openDevice) {
  int status = 0;
  std::string message;
  try {
    InstallSignals();
    Machine machine(openDevice(), std::move(args));
    Shell shell(machine);
    RunShell(shell);
  } catch (const ProgramEnd& end) {
    // The machine and its device are gone by now, so the display is restored before we speak.
    status = end.status;
    message = end.message;
  } catch (const DisplayError& e) {
    status = 1;
    message = e.message;
  } catch (const std::exception& e) {
    status = 70;
    message = std::string("internal error: ") + e.what();
  }
  if (!message.empty()) std::fprintf(stderr, "cipherdesk: %s\n", message.c_str());
  return status;
}

}  // namespace cd
