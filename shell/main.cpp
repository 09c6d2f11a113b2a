#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "menus.h"
#include "screen/machine.h"
#include "shell.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = 0;
  std::string message;
  try {
    cd::Machine machine(cd::OpenDevice(), args);
    cd::Shell shell(machine);
    cd::RunShell(shell);
  } catch (const cd::ProgramEnd& end) {
    // The machine and its device are gone by now, so the display is restored before we speak.
    status = end.status;
    message = end.message;
  } catch (const cd::DisplayError& e) {
    status = 1;
    message = e.message;
  } catch (const std::exception& e) {
    status = 70;
    message = std::string("internal error: ") + e.what();
  }
  if (!message.empty()) std::fprintf(stderr, "cipherdesk: %s\n", message.c_str());
  return status;
}
