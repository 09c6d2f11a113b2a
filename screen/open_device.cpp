/*
 * Chooses the display device at run time and supplies the waiting loop that devices can share.
 * OpenDevice takes the kind from CIPHERDESK_DISPLAY or, failing that, from the environment, and
 * reports a choice it cannot meet by throwing DisplayError. The window device comes out of a
 * shared module found and loaded on demand. Device::Wait alternates between Take, which collects
 * events, and a poll on the device's descriptor, measuring its deadline with the same monotonic
 * clock that NowMs returns by default.
 */
#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "device.h"
#include "headless.h"

namespace cd {

int64_t MonotonicMs() {
  using namespace std::chrono;
  // The steady clock never jumps when the system time is set, so deadlines and differences stay
  // valid; its values mean nothing as a date.
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t Device::NowMs() { return MonotonicMs(); }

void Device::Wait(const WaitRequest& req, std::vector<InputEvent>& out) {
  // A negative timeout means no deadline, while 0 still gives Take one chance before the loop
  // returns without polling.
  const int64_t deadline = req.timeoutMs < 0 ? -1 : NowMs() + req.timeoutMs;
  const size_t before = out.size();
  for (;;) {
    // Events already in `out` on entry do not count, hence `before`. A Pause is not cut short by
    // new events: it lasts until Take returns true or the deadline passes.
    if (Take(req, out) || (out.size() > before && req.kind != WaitKind::Pause)) return;
    const int64_t now = NowMs();
    if (deadline >= 0 && now >= deadline) return;
    int64_t timeout = TimeoutMs(req);
    // The earlier limit wins: if the device asks for 50 ms and 20 remain, poll gets 20. A negative
    // device timeout means no limit of its own.
    if (deadline >= 0) timeout = timeout < 0 ? deadline - now : std::min(timeout, deadline - now);
    pollfd p{InputFd(), POLLIN, 0};
    // With no descriptor, poll simply sleeps. Its result can be ignored because the next pass asks
    // Take and checks the clock again.
    poll(&p, InputFd() >= 0 ? 1 : 0, int(std::min<int64_t>(timeout, INT32_MAX)));
  }
}

#ifdef CIPHERDESK_HAVE_WINDOW
// The window device lives in a module of its own, so that only the window display maps SDL:
// installed in CIPHERDESK_MODULE_DIR beside the program's folder, or else where the build left it.
std::unique_ptr<Device> OpenWindowDevice() {
  std::string exe(PATH_MAX, '\0');
  const ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size() - 1);
  exe.resize(n > 0 ? size_t(n) : 0);
  const std::string dir(CIPHERDESK_MODULE_DIR);
  std::vector<std::string> candidates;
  // A relative directory is resolved from the executable's folder: /opt/app/bin/prog with lib
  // gives /opt/app/bin/../lib. If readlink failed, `exe` is empty and this candidate is dropped.
  if (!dir.empty() && dir[0] == '/')
    candidates.push_back(dir + "/" CIPHERDESK_WINDOW_MODULE);
  else if (const size_t slash = exe.rfind('/'); slash != std::string::npos)
    candidates.push_back(exe.substr(0, slash) + "/../" + dir + "/" CIPHERDESK_WINDOW_MODULE);
  candidates.push_back(CIPHERDESK_BUILD_MODULE);
  std::string why;
  for (const std::string& path : candidates) {
    // An absent file leaves `why` untouched, so the final error can tell a module that is not
    // installed from one that failed to load.
    if (access(path.c_str(), F_OK) != 0) continue;
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      const char* e = dlerror();
      why = e ? e : path;
      continue;
    }
    // The module stays loaded until the process ends: SDL keeps threads and handlers of its own.
    using Open = Device* (*)();
    auto open = reinterpret_cast<Open>(dlsym(module, "CipherdeskOpenWindow"));
    if (!open) {
      why = path + ": no window device in it";
      continue;
    }
    return std::unique_ptr<Device>(open());
  }
  throw DisplayError{"cannot open a window: " + (why.empty()
                                                     ? "the window module " CIPHERDESK_WINDOW_MODULE
                                                       " is not installed"
                                                     : "cannot load the window module: " + why)};
}
#endif
#ifdef CIPHERDESK_HAVE_TERMINAL
std::unique_ptr<Device> OpenTerminalDevice();
#endif

namespace {
bool Set(const char* name) {
  const char* v = std::getenv(name);
  // A variable set to an empty string counts as unset.
  return v && *v;
}
}  // namespace

// The one place that picks a device.
std::unique_ptr<Device> OpenDevice() {
  const char* chosen = std::getenv("CIPHERDESK_DISPLAY");
  std::string want = chosen ? chosen : "";
  if (want.empty()) {
    if (Set("DISPLAY") || Set("WAYLAND_DISPLAY"))
      want = "window";
    else if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO))
      want = "terminal";
    else
      throw DisplayError{
          "no display available: no DISPLAY or WAYLAND_DISPLAY for a window, and standard input "
          "and output are not a terminal (CIPHERDESK_DISPLAY=headless runs a script)"};
  }
  if (want == "headless") return HeadlessDevice::FromEnvironment();
  if (want == "window") {
#ifdef CIPHERDESK_HAVE_WINDOW
    return OpenWindowDevice();
#else
    throw DisplayError{"no display available: this build has no window display"};
#endif
  }
  if (want == "terminal") {
#ifdef CIPHERDESK_HAVE_TERMINAL
    return OpenTerminalDevice();
#else
    throw DisplayError{"no display available: this build has no terminal display"};
#endif
  }
  throw DisplayError{"unknown CIPHERDESK_DISPLAY '" + want +
                     "' (expected headless, window or terminal)"};
}

}  // namespace cd
