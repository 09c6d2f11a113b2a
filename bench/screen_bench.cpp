// Drawing costs of the screen machine, on no device at all.
#include <benchmark/benchmark.h>

#include <string>

#include "devices/headless.h"
#include "frame/shell.h"
#include "machine/machine.h"
#include "program/main_menu.h"

namespace {

cd::Machine MakeMachine() {
  return cd::Machine(
      std::make_unique<cd::HeadlessDevice>(std::vector<cd::ScriptEvent>{}, "bench", true), {});
}

void MainMenuDrawing(benchmark::State& state) {
  cd::Machine m = MakeMachine();
  cd::Shell s(m);
  // Set once, before the timing: from the second pass on, the same menu is drawn over itself.
  m.SetColours(1, 7);
  for (auto _ : state) {
    cd::DrawMainMenu(s);
    // Handing a pixel to DoNotOptimize makes the picture count as used, so the compiler may not
    // drop the work that leads to it.
    benchmark::DoNotOptimize(m.screen().Pixels()[1000]);
  }
}
BENCHMARK(MainMenuDrawing);

void FullScreenOfText(benchmark::State& state) {
  cd::Machine m = MakeMachine();
  const std::string line(80, 'W');
  for (auto _ : state) {
    // The clear is part of the measured time and gives each pass the same start.
    m.ClearScreen();
    for (int r = 0; r < 24; ++r) m.PrintText(line, true);  // the last line end scrolls once
    benchmark::DoNotOptimize(m.screen().Pixels()[1000]);
  }
}
BENCHMARK(FullScreenOfText);

}  // namespace

BENCHMARK_MAIN();
