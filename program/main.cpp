#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "devices/open_device.h"
#include "program/program.h"

namespace {

const char kUsage[] =
    "usage: cipherdesk [-M]\n"
    "A full-screen menu shell for the pgp encryption tool.\n"
    "\n"
    "  -M            keyboard operation only (anywhere in the arguments, either case)\n"
    "  -h, --help    this text\n"
    "  --version     the version\n"
    "\n"
    "Environment:\n"
    "  CIPHERDESK_DISPLAY   headless, window or terminal (default: window when DISPLAY or\n"
    "                       WAYLAND_DISPLAY is set, else terminal)\n"
    "  CIPHERDESK_SCRIPT    headless: the script of input events\n"
    "  CIPHERDESK_MOUSE     none: run as if no mouse were present\n"
    "  CIPHERDESK_SHOW_COMMAND  1: show each command line on the run screen before its output\n"
    "  COMSPEC              a command processor started as COMSPEC /C LINE\n"
    "\n"
    "See cipherdesk(1) for the menus, the script language and the exit statuses.\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Only as the whole command tail; anything else is the shell's own command tail.
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("cipherdesk %s\n", CIPHERDESK_VERSION);
    return 0;
  }
  // A long option we do not know is a mistake to point out before any display opens; other
  // words stay the command tail, as the classic tool took them.
  for (const std::string& a : args)
    if (a.starts_with("--") && a != "--" && a != "--help" && a != "--version") {
      std::fprintf(stderr, "cipherdesk: unknown option '%s'; see 'cipherdesk --help'\n", a.c_str());
      return 2;
    }
  return cd::RunProgram(std::move(args), [] { return cd::OpenDevice(); });
}
