#include "devices/window_display.h"

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace cd::xdisplay {

Display* Of(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
  return info.info.x11.display;
}

namespace {

// An X request that fails because a window has just gone (ours while it closes, a desktop's
// helper window) is no reason to end the program: the default handler would exit with 1.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// The X server went away (it ended, or the connection broke). Xlib calls the handler, then the
// connection's exit handler, which would exit at once; ours returns instead, every later call on
// the connection fails quietly, and the device ends the program its usual way at its next look
// at the display.
volatile bool gConnectionLost = false;
int NoteConnectionLost(Display*) {
  gConnectionLost = true;
  return 0;
}
void NoteLossAtExit(Display*, void*) { gConnectionLost = true; }

}  // namespace

void KeepGoingOnErrors() {
  XSetErrorHandler(IgnoreXError);
  gConnectionLost = false;
  XSetIOErrorHandler(NoteConnectionLost);
}

void KeepGoingAfterLoss(Display* d) {
  XSetErrorHandler(IgnoreXError);
  XSetIOErrorExitHandler(d, NoteLossAtExit, nullptr);
}

bool Lost() { return gConnectionLost; }

bool NoWindowManager(SDL_Window* window) {
  Display* d = Of(window);
  if (!d) return false;
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None) return true;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const int got = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type,
                                     &format, &count, &after, &data);
  const bool none = got != Success || !data || count == 0;
  if (data) XFree(data);
  return none;
}

bool WaylandSocket(const std::string& name) {
  std::string path = name;
  if (name[0] != '/') {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    path = std::string(runtime) + "/" + name;
  }
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace cd::xdisplay
