#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "device.h"
#include "headless.h"

namespace cd {

int64_t MonotonicMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t Device::NowMs() { return MonotonicMs(); }

#ifdef CIPHERDESK_HAVE_WINDOW
std::unique_ptr<Device> OpenWindowDevice();
#endif
#ifdef CIPHERDESK_HAVE_TERMINAL
std::unique_ptr<Device> OpenTerminalDevice();
#endif

namespace {
bool Set(const char* name) {
  const char* v = std::getenv(name);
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
