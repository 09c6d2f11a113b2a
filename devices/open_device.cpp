#include "devices/open_device.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "devices/headless.h"
#include "machine/device.h"

namespace cd {

// The window device lives in a module of its own, so that only the window display maps SDL:
// installed in CIPHERDESK_MODULE_DIR beside the program's folder, or else where the build left it.
std::unique_ptr<Device> OpenWindowDevice() {
  std::string exe(PATH_MAX, '\0');
  const ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size() - 1);
  exe.resize(n > 0 ? size_t(n) : 0);
  const std::string dir(CIPHERDESK_MODULE_DIR);
  std::vector<std::string> candidates;
  if (!dir.empty() && dir[0] == '/')
    candidates.push_back(dir + "/" CIPHERDESK_WINDOW_MODULE);
  else if (const size_t slash = exe.rfind('/'); slash != std::string::npos)
    candidates.push_back(exe.substr(0, slash) + "/../" + dir + "/" CIPHERDESK_WINDOW_MODULE);
  candidates.push_back(CIPHERDESK_BUILD_MODULE);
  std::string why;
  for (const std::string& path : candidates) {
    if (access(path.c_str(), F_OK) != 0) continue;
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      const char* e = dlerror();
      why = e ? e : path;
      continue;
    }
    // The module stays loaded until the process ends: SDL keeps threads and handlers of its own.
    auto open =
        reinterpret_cast<decltype(&CipherdeskOpenWindow)>(dlsym(module, "CipherdeskOpenWindow"));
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
  if (want == "window") return OpenWindowDevice();
  if (want == "terminal") return OpenTerminalDevice();
  throw DisplayError{"unknown CIPHERDESK_DISPLAY '" + want +
                     "' (expected headless, window or terminal)"};
}

}  // namespace cd
