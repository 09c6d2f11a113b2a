// What it costs to show a command's output: bytes through the emulator onto the screen.
#include <benchmark/benchmark.h>

#include <string>

#include "command/console.h"
#include "machine/screen.h"

namespace {

// Lines that scroll the whole screen, fed in reads of 4 KiB and drawn once per read.
void ScrollingLines(benchmark::State& state) {
  std::string text;
  for (int i = 0; text.size() < 4096; ++i) text += "line " + std::to_string(i) + " of output\r\n";
  text.resize(4096);
  cd::Screen screen;
  cd::Console console(screen, 7);
  for (auto _ : state) console.Push(text);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(ScrollingLines);

// A full screen of coloured text written in place.
void ColouredScreen(benchmark::State& state) {
  std::string text = "\x1b[H";
  for (int row = 0; row < 25; ++row)
    for (int col = 0; col < 80; ++col)
      text += "\x1b[3" + std::to_string(col % 8) + "m" + char('A' + col % 26);
  cd::Screen screen;
  cd::Console console(screen, 7);
  for (auto _ : state) console.Push(text);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(ColouredScreen);

}  // namespace

BENCHMARK_MAIN();
