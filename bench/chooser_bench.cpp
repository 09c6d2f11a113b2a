// The chooser over a folder of 10,000 names: opening it, a key that moves the highlight, and a
// character that narrows the list (the folder read again). The answer is read on a screen of
// its own with the keys given in advance, so what is timed is the answer's work and drawing,
// not a device's.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frame/completion.h"
#include "machine/answer.h"
#include "machine/keyboard.h"

namespace {

namespace fs = std::filesystem;

constexpr int kNames = 10000;

// Gives the keys of a script, one a call.
class Keys final : public cd::AnswerHost {
 public:
  explicit Keys(std::vector<std::string> keys) : keys_(std::move(keys)) {}
  std::string AnswerKey() override { return keys_.at(next_++); }
  int DoubleClickMs() override { return 0; }
  void Bell() override {}
  [[noreturn]] void Break() override { std::abort(); }

 private:
  std::vector<std::string> keys_;
  size_t next_ = 0;
};

// A folder of kNames names, the current folder while the benchmarks run.
struct Folder {
  Folder() : dir(fs::temp_directory_path() / ("cd-chooser-bench-" + std::to_string(getpid()))) {
    fs::create_directories(dir);
    for (int i = 0; i < kNames; ++i) std::ofstream(dir / ("f" + std::to_string(100000 + i)));
    before = fs::current_path();
    fs::current_path(dir);
  }
  ~Folder() {
    fs::current_path(before);
    fs::remove_all(dir);
  }
  fs::path dir, before;
};

std::string Scan(int code) { return std::string{'\0', char(code)}; }

// Reads one answer with `middle` pressed between the two Tabs that open the chooser and the Esc
// that closes it; the number of keys in `middle` goes into the rate shown.
void Run(benchmark::State& state, const std::vector<std::string>& middle) {
  static Folder folder;
  std::vector<std::string> keys = {"f", "\t", "\t"};
  keys.insert(keys.end(), middle.begin(), middle.end());
  keys.insert(keys.end(), {"\x1b", "\r"});
  const cd::AnswerHelp help{.kind = cd::AnswerKind::FileName, .complete = cd::CompleteFileName};
  for (auto _ : state) {
    cd::Screen screen;
    Keys host(keys);
    cd::AnswerReader answer(screen, host);
    benchmark::DoNotOptimize(answer.Read(" Name of file ", true, true, help));
  }
  state.counters["keys"] = double(middle.size());
  if (!middle.empty())
    state.counters["per_key"] =
        benchmark::Counter(double(middle.size()) * state.iterations(),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void ChooserOpenAndClose(benchmark::State& state) { Run(state, {}); }
BENCHMARK(ChooserOpenAndClose)->Unit(benchmark::kMillisecond);

void ChooserDownThroughAThousand(benchmark::State& state) {
  Run(state, std::vector<std::string>(1000, Scan(cd::keys::kDown)));
}
BENCHMARK(ChooserDownThroughAThousand)->Unit(benchmark::kMillisecond);

void ChooserPageDownToTheEnd(benchmark::State& state) {
  Run(state, std::vector<std::string>(kNames / 21 + 1, Scan(cd::keys::kPgDn)));
}
BENCHMARK(ChooserPageDownToTheEnd)->Unit(benchmark::kMillisecond);

void ChooserNarrowByTyping(benchmark::State& state) {
  Run(state, {"0", "0", "0", "1", "\b", "\b", "\b", "\b"});
}
BENCHMARK(ChooserNarrowByTyping)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
