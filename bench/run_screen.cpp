// Wall time of one command line on the run screen: a machine over the headless device runs it
// in a pseudo-terminal, through the console, as RunAndWait does. Prints milliseconds and the
// last row of text, for bench/console_vs_tmux.sh.
//   run_screen [COMMAND LINE]      (default: seq 1 400000)
#include <chrono>
#include <cstdio>
#include <string>

#include "command/runner.h"
#include "devices/headless.h"
#include "machine/machine.h"

int main(int argc, char** argv) {
  std::string line = "seq 1 400000";
  if (argc > 1) {
    line = argv[1];
    for (int i = 2; i < argc; ++i) line += std::string(" ") + argv[i];
  }
  cd::Machine m(
      std::make_unique<cd::HeadlessDevice>(std::vector<cd::ScriptEvent>{}, "bench", false),
      std::vector<std::string>{});
  m.SetColours(7, 0);
  m.ClearScreen();
  const auto start = std::chrono::steady_clock::now();
  cd::RunCommand(m, line);
  const auto end = std::chrono::steady_clock::now();
  const std::string dump = m.screen().TextDump();
  std::string last;
  for (size_t at = 0; at + 81 <= dump.size(); at += 81) {
    std::string row = dump.substr(at, 80);
    while (!row.empty() && row.back() == ' ') row.pop_back();
    if (!row.empty()) last = row;
  }
  std::printf("%.1f ms, last row: %s\n",
              std::chrono::duration<double, std::milli>(end - start).count(), last.c_str());
  return 0;
}
