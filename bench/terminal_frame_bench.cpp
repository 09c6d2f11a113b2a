// Costs of the terminal display's frame work, on no terminal: turning the framebuffer into
// terminal cells, and the bytes the painter sends for a full main menu and for a change.
#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

#include "devices/headless.h"
#include "devices/terminal_cells.h"
#include "devices/terminal_input.h"
#include "frame/shell.h"
#include "machine/machine.h"
#include "program/main_menu.h"

namespace {

cd::Machine MakeMachine() {
  return cd::Machine(
      std::make_unique<cd::HeadlessDevice>(std::vector<cd::ScriptEvent>{}, "bench", true), {});
}

void Cells(const cd::Screen& s, cd::term::ColourMode mode, std::vector<cd::term::TermCell>& out) {
  std::array<uint32_t, 16> rgb, codes;
  for (int a = 0; a < 16; ++a) {
    rgb[a] = s.AttributeRgb(a);
    codes[a] = cd::term::ColourCode(rgb[a], mode);
  }
  out.resize(size_t(cd::kCols) * cd::kRows);
  for (int r = 1; r <= cd::kRows; ++r)
    for (int c = 1; c <= cd::kCols; ++c)
      out[size_t(r - 1) * cd::kCols + (c - 1)] = cd::term::CellPicture(s, r, c, rgb, codes);
}

cd::term::PaintCaps Caps(cd::term::ColourMode mode, bool erase) {
  cd::term::PaintCaps caps;
  caps.mode = mode;
  caps.eraseChars = erase;
  return caps;
}

// Framebuffer to cells for the whole main menu: what a Present costs after any change.
void MainMenuCells(benchmark::State& state) {
  cd::Machine m = MakeMachine();
  cd::Shell s(m);
  m.SetColours(1, 7);
  cd::DrawMainMenu(s);
  std::vector<cd::term::TermCell> cells;
  for (auto _ : state) {
    Cells(m.screen(), cd::term::ColourMode::Xterm256, cells);
    benchmark::DoNotOptimize(cells.data());
  }
}
BENCHMARK(MainMenuCells);

// A full paint of the main menu onto an unknown terminal; reports the bytes.
void MainMenuFullPaint(benchmark::State& state) {
  const auto mode = cd::term::ColourMode(state.range(0));
  const bool erase = state.range(1) != 0;
  cd::Machine m = MakeMachine();
  cd::Shell s(m);
  m.SetColours(1, 7);
  cd::DrawMainMenu(s);
  std::vector<cd::term::TermCell> cells;
  Cells(m.screen(), mode, cells);
  std::string out;
  for (auto _ : state) {
    cd::term::Painter p(Caps(mode, erase));
    out.clear();
    p.Paint(cells, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = double(out.size());
}
BENCHMARK(MainMenuFullPaint)
    ->ArgNames({"mode", "erase"})
    ->Args({int(cd::term::ColourMode::Xterm256), 1})
    ->Args({int(cd::term::ColourMode::Xterm256), 0})
    ->Args({int(cd::term::ColourMode::Direct), 1})
    ->Args({int(cd::term::ColourMode::Ansi16), 1});

// One typed character in an answer: the painter sends one cell.
void OneCellChange(benchmark::State& state) {
  cd::Machine m = MakeMachine();
  cd::Shell s(m);
  m.SetColours(1, 7);
  cd::DrawMainMenu(s);
  std::vector<cd::term::TermCell> cells;
  cd::term::Painter p(Caps(cd::term::ColourMode::Xterm256, true));
  std::string out;
  Cells(m.screen(), cd::term::ColourMode::Xterm256, cells);
  p.Paint(cells, out);
  // The cells are kept as the terminal display keeps them: only a changed cell is worked out.
  cd::term::CellCache cache;
  cache.Update(m.screen(), cd::kRows, cd::term::ColourMode::Xterm256, cells);
  char ch = 'a';
  for (auto _ : state) {
    m.screen().DrawCell(21, 1, char32_t(ch), 1, 0);
    ch = ch == 'z' ? 'a' : char(ch + 1);
    cache.Update(m.screen(), cd::kRows, cd::term::ColourMode::Xterm256, cells);
    out.clear();
    p.Paint(cells, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = double(out.size());
}
BENCHMARK(OneCellChange);

void DecodeMouseReports(benchmark::State& state) {
  std::string bytes;
  for (int i = 1; i <= 80; ++i) bytes += "\x1b[<32;" + std::to_string(i) + ";12M";
  cd::term::InputDecoder d;
  std::vector<cd::InputEvent> out;
  for (auto _ : state) {
    out.clear();
    d.Feed(bytes, false, out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(DecodeMouseReports);

}  // namespace

BENCHMARK_MAIN();
