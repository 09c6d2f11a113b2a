// The window device under a private Xvfb: idle CPU of the program, the time from a key sent by
// xdotool to the changed picture on the window, and the cost of presenting one frame, for each
// SDL renderer. Needs Xvfb and xdotool; reports figures, asserts nothing.
//   build/bench/window_bench --benchmark_repetitions=5
// CIPHERDESK_BINARY names the program (default: ../bin/cipherdesk beside this benchmark).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "devices/open_device.h"
#include "machine/device.h"
#include "machine/screen.h"
#include "support/device_wait.h"
#include "support/x_session.h"

namespace {

namespace fs = std::filesystem;
using namespace cd::xtest;

// Each name serves as the value of SDL_RENDER_DRIVER, as part of the benchmark names and as part
// of the key under which a session is kept.
const char* const kRenderers[] = {"software", "opengl"};

std::string Program() {
  // An empty variable counts as unset. The default starts from the link to the running benchmark,
  // so it doesn't depend on the current folder.
  if (const char* p = std::getenv("CIPHERDESK_BINARY"); p && *p) return p;
  return (fs::read_symlink("/proc/self/exe").parent_path() / "../bin/cipherdesk").string();
}

// user + system CPU time of a process, in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name stands in parentheses and may itself hold spaces or a ')', so the fields are
  // counted from the last ')'. Skipping ") " makes the first word read field 3, which is why i
  // starts there. A process that is gone gives no text and so -1.
  const size_t close = all.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(all.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; rest >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) {
      stime = std::stod(field);
      break;
    }
  }
  // Both fields are in clock ticks: at 100 ticks a second, 150 user and 50 system ticks give 2.0
  // s.
  return (utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// A field of /proc/PID/status ("Threads", "VmRSS" in kB).
double StatusField(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  // The colon keeps a name from matching a longer one that begins with it. stod skips the blanks
  // before the number and stops at the unit, so "VmRSS:   51200 kB" gives 51200.
  for (std::string line; std::getline(in, line);)
    if (line.rfind(name + ":", 0) == 0) return std::stod(line.substr(name.size() + 1));
  return -1;
}

void Pad(std::string& s, const std::string& line, int n) {
  for (int i = 0; i < n; ++i) s += line + "\n";
}

// One program in a window on its own Xvfb, at the main menu or in the decryption form.
struct Session {
  Xvfb x;
  Child program;
  std::unique_ptr<XWindow> win;
  fs::path dir;
  std::string error;

  // Makes the reference pictures first, then starts the program and compares its window with them,
  // so a true result means the window has shown the wanted place. On false, `error` says why.
  bool Open(const std::string& renderer, bool keyboard, bool toForm) {
    if (!OnPath("Xvfb") || !OnPath("xdotool")) return Fail("needs Xvfb and xdotool");
    if (!x.Start(1600, 900, &error)) return false;
    dir = fs::temp_directory_path() / ("cipherdesk-window-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::vector<std::string> args{Program()};
    if (keyboard) args.push_back("-M");
    // The headless device's picture of the same place tells when the window has got there.
    auto reference = [&](const std::string& name, std::string script) {
      // The script is taken by value, so the shot line goes into this copy only and the caller can
      // go on extending its own.
      script += "shot " + name + ".png\n";
      std::ofstream(dir / (name + ".txt")) << script;
      Child ref;
      ref.Start(
          args,
          {"CIPHERDESK_DISPLAY=headless", "CIPHERDESK_SCRIPT=" + (dir / (name + ".txt")).string(),
           "DISPLAY=", "WAYLAND_DISPLAY="},
          dir.string());
      // The picture is read after the wait, since the script takes it at its very end.
      ref.Wait(10000);
      return ReadPng((dir / (name + ".png")).string());
    };
    std::string script;
    Pad(script, keyboard ? "mouse 0 0 0" : "mouse 320 175 0", 2);
    const Image menu = reference("menu", script);
    // These are the keys sent to the real window below; the two must change together, or the
    // window never matches the form's picture.
    script += "key D\nkey 1\n";
    Pad(script, "mouse 0 0 0", 12);
    const Image form = toForm ? reference("form", script) : Image{};
    // A width other than 640 stands for a reference run that left no usable picture. The form's
    // picture stays empty, and unchecked, when only the menu is wanted.
    if (menu.w != 640 || (toForm && form.w != 640))
      return Fail("no reference picture from " + Program());

    // WAYLAND_DISPLAY is emptied so that SDL can't choose the desktop's own Wayland session over
    // the private X server.
    if (!program.Start(args,
                       {x.Env(), "CIPHERDESK_DISPLAY=window",
                        "WAYLAND_DISPLAY=", "SDL_RENDER_DRIVER=" + renderer},
                       dir.string()))
      return Fail("cannot start " + Program());
    auto w = XWindow::Find(x.Dpy(), "cipherdesk", 10000);
    if (!w) return Fail("no window");
    win = std::make_unique<XWindow>(*w);
    x.Xdo({"mousemove", "--window", win->IdText(), "100", "100"});
    // The menu must be on the window before any key is sent; a key sent earlier could arrive
    // before the program takes input.
    if (!win->WaitScreen(menu, 20000, &error)) return Fail("main menu: " + error);
    if (toForm) {
      x.Xdo({"key", "D", "1"});
      if (!win->WaitScreen(form, 10000, &error)) return Fail("form: " + error);
    }
    return true;
  }

  bool Fail(const std::string& why) {
    error = why;
    return false;
  }

  // The program goes before the server it draws on. The folder's name is still empty when Open
  // failed before choosing it, and then there is nothing to remove.
  ~Session() {
    program.Kill();
    x.Stop();
    if (!dir.empty()) fs::remove_all(dir);
  }
};

void Counters(benchmark::State& state, pid_t pid) {
  state.counters["threads"] = StatusField(pid, "Threads");
  state.counters["rss_MB"] = StatusField(pid, "VmRSS") / 1024.0;
}

// CPU of the program over 10 s of nothing happening, in percent of one core.
void IdleCpu(benchmark::State& state, const std::string& renderer, bool keyboard) {
  // Static, so repetitions reuse a running program and its start is paid once for each key, such
  // as "software-M". A failed Open leaves an empty entry, and the next call tries again.
  static std::map<std::string, std::unique_ptr<Session>> sessions;
  const std::string key = renderer + (keyboard ? "-M" : "");
  auto& s = sessions[key];
  if (!s) {
    s = std::make_unique<Session>();
    if (!s->Open(renderer, keyboard, false)) {
      // The message lives in the session, so it is handed over before the reset.
      state.SkipWithError(s->error.c_str());
      s.reset();
      return;
    }
  }
  const pid_t pid = s->program.Pid();
  double percent = 0;
  for (auto _ : state) {
    const double before = CpuSeconds(pid);
    const int64_t start = NowMs();
    SleepMs(10000);
    // The time really slept is the divisor, not the nominal 10 s. At 100 ticks a second, one tick
    // in 10 s is 0.1 %, the smallest step this figure can show.
    const double seconds = double(NowMs() - start) / 1000.0;
    percent = 100.0 * (CpuSeconds(pid) - before) / seconds;
    state.SetIterationTime(seconds);
  }
  state.counters["cpu_pct"] = percent;
  Counters(state, pid);
}

// Pixels of a part of the window.
std::vector<uint32_t> Region(Display* d, Window w, const Rect& r) {
  std::vector<uint32_t> px;
  XImage* xi = XGetImage(d, w, r.x, r.y, unsigned(r.w), unsigned(r.h), AllPlanes, ZPixmap);
  if (!xi) return px;
  px.reserve(size_t(r.w) * r.h);
  for (int y = 0; y < r.h; ++y)
    for (int x = 0; x < r.w; ++x) px.push_back(uint32_t(XGetPixel(xi, x, y)));
  XDestroyImage(xi);
  return px;
}

// From starting `xdotool key K` to the window showing the key's effect. Typing and erasing a
// character in the decryption form's first answer, in turn.
void KeyToFrame(benchmark::State& state, const std::string& renderer) {
  static std::map<std::string, std::unique_ptr<Session>> sessions;
  auto& s = sessions[renderer];
  if (!s) {
    s = std::make_unique<Session>();
    if (!s->Open(renderer, true, true)) {
      state.SkipWithError(s->error.c_str());
      s.reset();
      return;
    }
  }
  Display* d = s->x.Dpy();
  const Window w = s->win->Id();
  // The part of the window that typing changes, found once by comparing whole pictures.
  static std::map<std::string, Rect> where;
  // Polls for up to 200 x 10 ms for the typed character, then erases it again, so that the
  // measured runs start from the same empty answer.
  if (!where.count(renderer)) {
    const Image before = s->win->Grab();
    s->x.Xdo({"key", "a"});
    Image after;
    for (int i = 0; i < 200 && (after = s->win->Grab()) == before; ++i) SleepMs(10);
    s->x.Xdo({"key", "BackSpace"});
    // The box starts inside out, and x1 stays -1 if no pixel differs. Changes in columns 100 to
    // 107 and rows 50 to 63 give a Rect of 100, 50, 8, 14.
    int x0 = after.w, y0 = after.h, x1 = -1, y1 = -1;
    for (int y = 0; y < after.h; ++y)
      for (int x = 0; x < after.w; ++x)
        if (after.At(x, y) != before.At(x, y)) {
          x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
    if (x1 < 0) {
      state.SkipWithError("typing changed nothing on the window");
      return;
    }
    where[renderer] = Rect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
    // Lets the erasing reach the window; otherwise it could be taken for the effect of the first
    // timed key.
    SleepMs(200);
  }
  const Rect r = where[renderer];
  // Starts each call at "a", which needs an empty answer. The 40 registered iterations are even,
  // so a full run ends on BackSpace and leaves it empty for the next repetition.
  bool typed = false;
  std::vector<double> ms;
  for (auto _ : state) {
    // Taken before the clock starts, so this copy isn't part of the time.
    const std::vector<uint32_t> before = Region(d, w, r);
    const int64_t start = NowMs();
    const auto t0 = std::chrono::steady_clock::now();
    Child c;
    // Polling begins while xdotool is still starting, so its start is in the figure. The loop
    // doesn't sleep: the time is as fine as one Region call takes.
    c.Start({"xdotool", "key", "--delay", "0", typed ? "BackSpace" : "a"}, {s->x.Env()});
    bool changed = false;
    while (!changed && NowMs() - start < 2000) changed = Region(d, w, r) != before;
    const auto t1 = std::chrono::steady_clock::now();
    // Waits after t1, so xdotool's ending isn't timed, yet it is over before the next key is sent.
    c.Wait(2000);
    if (!changed) {
      state.SkipWithError("the window did not change within 2 s");
      break;
    }
    const double seconds = std::chrono::duration<double>(t1 - t0).count();
    ms.push_back(seconds * 1000);
    state.SetIterationTime(seconds);
    typed = !typed;
  }
  if (!ms.empty()) {
    std::sort(ms.begin(), ms.end());
    state.counters["min_ms"] = ms.front();
    // With an even count this is the upper of the two middle values: index 20 of 40.
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["max_ms"] = ms.back();
  }
  Counters(state, s->program.Pid());
}

// The floor under KeyToFrame: starting xdotool for a key that changes nothing, until it ends.
void XdotoolAlone(benchmark::State& state) {
  static std::unique_ptr<Xvfb> x;
  if (!x) {
    x = std::make_unique<Xvfb>();
    if (!OnPath("Xvfb") || !OnPath("xdotool") || !x->Start()) {
      state.SkipWithError("needs Xvfb and xdotool");
      x.reset();
      return;
    }
  }
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    Run({"xdotool", "key", "--delay", "0", "shift"}, {x->Env()});
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
}

// One changed frame presented by the device itself: render, upload, scale, show.
void Present(benchmark::State& state, const std::string& renderer, bool fullScreen) {
  Xvfb x;
  if (!OnPath("Xvfb") || !OnPath("xdotool") || !x.Start()) {
    state.SkipWithError("needs Xvfb and xdotool");
    return;
  }
  // The device opens in this process, not in a child, so the settings go into its own environment,
  // and before OpenWindowDevice.
  setenv("DISPLAY", x.Name().c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  setenv("SDL_RENDER_DRIVER", renderer.c_str(), 1);
  std::unique_ptr<cd::Device> device;
  try {
    device = cd::OpenWindowDevice();
  } catch (const cd::DisplayError& e) {
    state.SkipWithError(e.message.c_str());
    return;
  }
  auto w = XWindow::Find(x.Dpy(), "cipherdesk", 10000);
  cd::Screen screen;
  screen.Reset();
  screen.PrintUtf8("The quick brown fox jumps over the lazy dog.", true);
  cd::Frame f;
  f.screen = &screen;
  f.pointerVisible = true;
  std::vector<cd::InputEvent> ignored;
  if (w && fullScreen) {
    x.Xdo({"windowmove", w->IdText(), "0", "0"});
    x.Xdo({"windowsize", w->IdText(), "1600", "900"});
    w->WaitSize(1600, 900, 5000);
    // Gives the device ten turns to take in the events of the resize before timing starts; what
    // they deliver is dropped.
    for (int i = 0; i < 10; ++i) cd::test::WaitForInput(*device, 10, ignored);
  }
  int i = 0;
  for (auto _ : state) {
    // Runs from 100 to 299 and back to 100, so two frames in a row never have the same pointer
    // place.
    f.pointerX = 100 + (i++ % 200);  // a changed frame every time
    device->Present(f);
  }
  XSync(x.Dpy(), False);
  // Read while the device is still open, so that threads it runs are counted.
  state.counters["threads"] = StatusField(getpid(), "Threads");
  // The device must close while its X server is still up; x stops only at the end of the function.
  device.reset();
  unsetenv("SDL_RENDER_DRIVER");
}

// Min and Max need at least one value: on an empty list they would dereference the end.
auto Min = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
auto Max = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };

// Initialising this constant registers the benchmarks before main runs. The lambdas capture `name`
// by value, because they are called long after the loop has ended.
const int registered = [] {
  for (const char* r : kRenderers) {
    const std::string name = r;
    benchmark::RegisterBenchmark(("IdleCpu/mouse/" + name).c_str(),
                                 [name](benchmark::State& s) { IdleCpu(s, name, false); })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond)
        ->ComputeStatistics("min", Min)
        ->ComputeStatistics("max", Max);
    benchmark::RegisterBenchmark(("IdleCpu/keyboard/" + name).c_str(),
                                 [name](benchmark::State& s) { IdleCpu(s, name, true); })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond)
        ->ComputeStatistics("min", Min)
        ->ComputeStatistics("max", Max);
    benchmark::RegisterBenchmark(("KeyToFrame/" + name).c_str(),
                                 [name](benchmark::State& s) { KeyToFrame(s, name); })
        ->Iterations(40)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->ComputeStatistics("min", Min)
        ->ComputeStatistics("max", Max);
    // Without a fixed count or manual time, the library times the loop itself and chooses the
    // iterations.
    for (bool full : {false, true})
      benchmark::RegisterBenchmark(("Present/" + name + (full ? "/1600x900" : "/640x480")).c_str(),
                                   [name, full](benchmark::State& s) { Present(s, name, full); })
          ->Unit(benchmark::kMicrosecond)
          ->ComputeStatistics("min", Min)
          ->ComputeStatistics("max", Max);
  }
  // Same count, unit and manual timing as KeyToFrame, so the two can be compared directly.
  benchmark::RegisterBenchmark("XdotoolAlone", XdotoolAlone)
      ->Iterations(40)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->ComputeStatistics("min", Min)
      ->ComputeStatistics("max", Max);
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
