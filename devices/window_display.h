#pragma once
// The display server under the window: the X connection SDL opened, kept going through the
// errors a closing window gives and through its own loss (the device then ends the program its
// usual way), and what the desktop has: a window manager, a Wayland compositor.
#include <SDL.h>
#include <X11/Xlib.h>

#include <string>

namespace cd::xdisplay {

// The X display of the window, or null on another kind of display.
Display* Of(SDL_Window* window);
// Before SDL opens its connections: an X error or a lost server ends nothing.
void KeepGoingOnErrors();
// Once the window's own connection is known: its loss is noted, not an exit.
void KeepGoingAfterLoss(Display* d);
// Whether the connection to the X server was lost.
bool Lost();
// Whether the window is on an X display that no window manager looks after.
bool NoWindowManager(SDL_Window* window);
// Whether a Wayland compositor listens where libwayland would look for WAYLAND_DISPLAY.
bool WaylandSocket(const std::string& name);

}  // namespace cd::xdisplay
