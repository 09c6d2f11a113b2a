// The window device: the screen shown in a desktop window through SDL2, the real keyboard and
// the real mouse feeding the emulated driver. Built as a module of its own, loaded only when the
// window display is chosen, so that the other displays never map SDL.
//
// The machine's loop sleeps on the X connection's descriptor rather than on SDL, whose waits
// poll on a timer in some versions, and rather than on a thread of our own blocked in
// SDL_WaitEvent: SDL wants its events pumped on the thread that made the window, and one thread
// keeps the device free of locks. Before the loop sleeps, TimeoutMs flushes our requests to the
// server and makes sure that neither Xlib nor SDL holds events already read.
#include <SDL.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/open_device.h"
#include "devices/window_display.h"
#include "devices/window_keys.h"
#include "devices/window_selection.h"
#include "machine/device.h"
#include "machine/keyboard.h"
#include "machine/render.h"

namespace cd {
namespace {

// The original monitor showed the 640 x 350 page at 4:3, each pixel 48/35 as tall as wide.
constexpr int kAspectW = 4, kAspectH = 3;
constexpr int kBaseW = 640, kBaseH = 480;
constexpr int kTitleBarAllowance = 40;   // room left for a window manager's decorations
constexpr int kNoDescriptorPollMs = 10;  // a display without an X connection is looked at so often

// Where the picture lies in an output of `w` x `h` pixels: as large as fits at 4:3, centred.
SDL_Rect PictureRect(int w, int h) {
  SDL_Rect r;
  if (int64_t(w) * kAspectH > int64_t(h) * kAspectW) {
    r.h = h;
    r.w = h * kAspectW / kAspectH;
  } else {
    r.w = w;
    r.h = w * kAspectH / kAspectW;
  }
  r.w = std::max(r.w, 1);
  r.h = std::max(r.h, 1);
  r.x = (w - r.w) / 2;
  r.y = (h - r.h) / 2;
  return r;
}

int ButtonBit(uint8_t sdlButton) {
  switch (sdlButton) {
    case SDL_BUTTON_LEFT:
      return 1;
    case SDL_BUTTON_RIGHT:
      return 2;
    case SDL_BUTTON_MIDDLE:
      return 4;
    default:
      return 0;
  }
}

// The hints SDL reads as it starts.
void SetHints() {
  // Measured: the software renderer keeps a frame within a few milliseconds with far fewer
  // threads and far less memory than OpenGL on Mesa. SDL_RENDER_DRIVER still overrides it.
  SDL_SetHintWithPriority(SDL_HINT_RENDER_DRIVER, "software", SDL_HINT_DEFAULT);
  // Without this, SDL puts the software renderer's window surface on an OpenGL texture and
  // pays for OpenGL all the same.
  SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  // A menu waiting for a key should not keep the screen saver away, and signals should end
  // the program as they would without a window.
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
}

// The largest whole multiple of 640 x 480 that fits the desktop, at least 1.
int WindowScale() {
  int scale = 1;
  SDL_Rect usable;
  if (SDL_GetDisplayUsableBounds(0, &usable) == 0)
    scale = std::max(1, std::min(usable.w / kBaseW, (usable.h - kTitleBarAllowance) / kBaseH));
  return scale;
}

// An event that carries nothing but its type.
InputEvent Event(InputEvent::Type type) {
  InputEvent e;
  e.type = type;
  return e;
}

class WindowDevice : public Device {
 public:
  WindowDevice();
  ~WindowDevice() override;

  bool HasMouse() const override { return true; }
  // SDL's own double-click time (its hint, else the usual desktop setting).
  int DoubleClickMs() const override {
    const char* hint = SDL_GetHint(SDL_HINT_MOUSE_DOUBLE_CLICK_TIME);
    const int ms = hint ? std::atoi(hint) : 0;
    return ms > 0 ? ms : 500;
  }
  void Present(const Frame& f) override;
  bool Blinks() const override { return true; }
  void Take(std::vector<InputEvent>& out) override;
  int TimeoutMs() override;
  int InputFd() const override { return x_ ? ConnectionNumber(x_) : -1; }
  void WarpPointer(int x, int y) override;
  void Bell() override;
  // A command that reads the mouse gets the middle button as a click of its own, as in xterm.
  void CommandMouse(int tracking) override { commandMouse_ = tracking != 0; }
  void CommandEnded() override { commandMouse_ = false; }
  // SDL answers the requests for it from its own event loop, which Take runs.
  bool Copy(std::string_view text) override {
    return SDL_SetClipboardText(std::string(text).c_str()) == 0;
  }

 private:
  // What decides the picture; an unchanged key means an unchanged picture.
  struct Shown {
    const Screen* screen = nullptr;
    uint64_t version = 0;
    bool pointer = false;
    int px = 0, py = 0;
    bool mark = false;
    int row = 0, col = 0, fg = 0;
    bool blinkHidden = false;
    bool operator==(const Shown&) const = default;
  };

  [[noreturn]] static void Fail(const std::string& what);
  // SDL's video on a display a person sees, or DisplayError.
  static void StartVideo();
  void Redraw();
  SDL_Rect Picture() const;
  // Translates one event; returns false when it must wait for the next Wait.
  bool Translate(const SDL_Event& ev, std::vector<InputEvent>& out);
  void WindowEvent(const SDL_WindowEvent& ev, std::vector<InputEvent>& out);
  void TextInput(const SDL_TextInputEvent& ev, std::vector<InputEvent>& out);
  void KeyDown(const SDL_KeyboardEvent& ev, std::vector<InputEvent>& out);
  void Dropped(const SDL_DropEvent& ev, std::vector<InputEvent>& out);
  // The clipboard, or the primary selection, as one paste; the bell when there is nothing.
  void PasteSelection(bool primary, std::vector<InputEvent>& out);
  bool Button(const SDL_MouseButtonEvent& ev, std::vector<InputEvent>& out);
  // `wheel`: notches turned there (positive away from the user), for a running command.
  void AddMouse(int wx, int wy, std::vector<InputEvent>& out, bool buttonChange, int wheel = 0);
  void Collect(std::vector<InputEvent>& out);
  void ToggleFullScreen();
  // Ends the program its usual way once the X server has gone.
  void CheckConnection() const;

  SDL_Window* window_ = nullptr;
  Display* x_ = nullptr;  // the window's X connection, if it has one
  std::string xName_;     // its display's name, for the line that says it went away
  std::unique_ptr<window::SelectionReader> selections_;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  std::vector<uint32_t> rgb_;
  std::optional<Shown> shown_;
  bool redraw_ = false;
  int buttons_ = 0;
  bool buttonsChanged_ = false;    // in the events of this collection
  bool commandMouse_ = false;      // the running command reads the mouse
  bool dropText_ = false;          // the next text input belongs to an Alt+key
  std::optional<SDL_Event> held_;  // an event left for the next Wait
  // Full screen without a window manager: the window itself covers the display.
  bool covering_ = false;
  SDL_Rect windowed_{};
};

void WindowDevice::Fail(const std::string& what) {
  std::string msg = "cannot open a window: " + what + ": " + SDL_GetError();
  if (const char* d = std::getenv("DISPLAY"); d && *d) msg += std::string(" (DISPLAY=") + d + ")";
  throw DisplayError{msg};
}

void WindowDevice::StartVideo() {
  // With no display server SDL falls back to drivers that draw nowhere (offscreen, dummy): the
  // program would wait unseen for input that cannot come. Only a window a person sees will do.
  const auto value = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  const std::string x = value("DISPLAY"), wayland = value("WAYLAND_DISPLAY");
  const bool chosen = !value("SDL_VIDEODRIVER").empty();
  if (!chosen && x.empty() && wayland.empty())
    throw DisplayError{"cannot open a window: neither DISPLAY nor WAYLAND_DISPLAY is set"};
  // SDL keeps the handler it finds here and puts it back when it quits, just before it closes
  // its second X connection; a wake-up it sent there to the window that has gone meanwhile
  // would then reach Xlib's default handler and end the program with 1 on its way out.
  xdisplay::KeepGoingOnErrors();
  if (chosen) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) Fail("no video");
  } else {
    // Only the servers the environment names are tried, X first as SDL would: left to itself
    // SDL would go on to Wayland (whose library prints its own complaint) and then to drivers
    // that show nothing, and the display that could not be opened would go unnamed.
    std::string drivers = x.empty() ? "" : "x11";
    if (!wayland.empty() && xdisplay::WaylandSocket(wayland))
      drivers += drivers.empty() ? "wayland" : ",wayland";
    unsetenv("SDL_VIDEODRIVER");  // set but empty: SDL would take it for no choice at all
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, drivers.c_str(), SDL_HINT_OVERRIDE);
    if (drivers.empty() || SDL_Init(SDL_INIT_VIDEO) != 0) {
      SDL_Quit();
      const std::string xName = "the X display DISPLAY=" + x,
                        wName = "the Wayland display WAYLAND_DISPLAY=" + wayland;
      throw DisplayError{"cannot open a window: " +
                         (wayland.empty() ? xName + " cannot be opened"
                          : x.empty()     ? wName + " cannot be opened"
                                      : "neither " + xName + " nor " + wName + " can be opened")};
    }
  }
  if (const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
      driver != "x11" && driver != "wayland") {
    SDL_Quit();
    throw DisplayError{"cannot open a window: the video driver '" + driver +
                       "' shows no window (x11 or wayland is needed)"};
  }
}

WindowDevice::WindowDevice() {
  SetHints();
  StartVideo();
  const int scale = WindowScale();
  window_ = SDL_CreateWindow("cipherdesk", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                             kBaseW * scale, kBaseH * scale, SDL_WINDOW_RESIZABLE);
  if (!window_) {
    SDL_Quit();
    Fail("no window");
  }
  SDL_SetWindowMinimumSize(window_, kBaseW / 2, kBaseH / 2);
  x_ = xdisplay::Of(window_);
  if (x_) {
    xdisplay::KeepGoingAfterLoss(x_);
    xName_ = DisplayString(x_);
    selections_ = std::make_unique<window::SelectionReader>(xName_);
  }
  renderer_ = SDL_CreateRenderer(window_, -1, 0);
  if (renderer_)
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                 kWidth, kHeight);
  if (!texture_) {
    std::string err = SDL_GetError();
    if (renderer_) SDL_DestroyRenderer(renderer_);
    SDL_DestroyWindow(window_);
    SDL_SetError("%s", err.c_str());
    SDL_Quit();
    Fail("no renderer");
  }
  SDL_SetTextureBlendMode(texture_, SDL_BLENDMODE_NONE);
  // The pointer shown is the driver's arrow, drawn into the picture.
  SDL_ShowCursor(SDL_DISABLE);
  SDL_StartTextInput();
}

WindowDevice::~WindowDevice() {
  // SDL's farewell to a server that has gone would wait for its answer for ever; the process
  // is ending, and takes the rest with it.
  if (xdisplay::Lost()) return;
  SDL_DestroyTexture(texture_);
  SDL_DestroyRenderer(renderer_);
  SDL_DestroyWindow(window_);
  SDL_Quit();
}

SDL_Rect WindowDevice::Picture() const {
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(renderer_, &w, &h);
  return PictureRect(w, h);
}

void WindowDevice::Redraw() {
  const SDL_Rect dst = Picture();
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, texture_, nullptr, &dst);
  SDL_RenderPresent(renderer_);
  redraw_ = false;
}

void WindowDevice::Present(const Frame& f) {
  if (!f.screen) return;
  Shown now;
  now.screen = f.screen;
  now.version = f.screen->Version();
  now.pointer = f.pointerVisible;
  if (now.pointer) {
    now.px = f.pointerX;
    now.py = f.pointerY;
  }
  now.blinkHidden = f.blinkHidden;
  now.mark = f.cursorMark;
  if (now.mark) {
    now.row = f.markRow;
    now.col = f.markCol;
    now.fg = f.screen->Foreground();
  }
  if (shown_ && *shown_ == now) {
    if (redraw_) Redraw();
    return;
  }
  RenderFrame(f, rgb_);
  SDL_UpdateTexture(texture_, nullptr, rgb_.data(), kWidth * int(sizeof(uint32_t)));
  shown_ = now;
  Redraw();
}

// Window pixels to screen pixels, and back, through the letterboxed picture.
void WindowDevice::AddMouse(int wx, int wy, std::vector<InputEvent>& out, bool buttonChange,
                            int wheel) {
  int ww = 0, wh = 0, ow = 0, oh = 0;
  SDL_GetWindowSize(window_, &ww, &wh);
  SDL_GetRendererOutputSize(renderer_, &ow, &oh);
  const SDL_Rect pic = PictureRect(ow, oh);
  const int64_t ox = ww > 0 ? int64_t(wx) * ow / ww : wx, oy = wh > 0 ? int64_t(wy) * oh / wh : wy;
  InputEvent m;
  m.type = InputEvent::Type::Mouse;
  // Each window pixel stands for the screen pixel under its middle, as the scaled picture shows.
  m.x = std::clamp(int((2 * (ox - pic.x) + 1) * kWidth / (2 * pic.w)), 0, kWidth - 1);
  m.y = std::clamp(int((2 * (oy - pic.y) + 1) * kHeight / (2 * pic.h)), 0, kHeight - 1);
  m.buttons = buttons_;
  m.wheel = wheel;
  const SDL_Keymod held = SDL_GetModState();
  m.mods = (held & KMOD_SHIFT ? keys::kShift : 0u) | (held & KMOD_ALT ? keys::kAlt : 0u) |
           (held & KMOD_CTRL ? keys::kCtrl : 0u);
  // Movements in a row only overwrite each other; the driver keeps the latest state only.
  if (!buttonChange && wheel == 0 && !out.empty() && out.back().type == InputEvent::Type::Mouse &&
      out.back().buttons == m.buttons && out.back().wheel == 0)
    out.back() = m;
  else
    out.push_back(m);
}

void WindowDevice::WarpPointer(int x, int y) {
  // Only a pointer over our window is the program's to move; elsewhere it is the user's.
  if (!(SDL_GetWindowFlags(window_) & SDL_WINDOW_MOUSE_FOCUS)) return;
  int ww = 0, wh = 0, ow = 0, oh = 0;
  SDL_GetWindowSize(window_, &ww, &wh);
  SDL_GetRendererOutputSize(renderer_, &ow, &oh);
  if (ow <= 0 || oh <= 0) return;
  const SDL_Rect pic = PictureRect(ow, oh);
  // The middle of the screen pixel, so that the motion this causes maps back to (x, y).
  const int64_t px = pic.x + (int64_t(2 * x + 1) * pic.w) / (2 * kWidth);
  const int64_t py = pic.y + (int64_t(2 * y + 1) * pic.h) / (2 * kHeight);
  SDL_WarpMouseInWindow(window_, int(px * ww / ow), int(py * wh / oh));
}

void WindowDevice::Bell() {
  // SDL has no bell of its own; X has one.
  if (Display* d = xdisplay::Of(window_)) {
    XBell(d, 0);
    XFlush(d);
  }
}

bool WindowDevice::Translate(const SDL_Event& ev, std::vector<InputEvent>& out) {
  switch (ev.type) {
    case SDL_QUIT:
      out.push_back(Event(InputEvent::Type::Close));
      return true;
    case SDL_WINDOWEVENT:
      WindowEvent(ev.window, out);
      return true;
    case SDL_TEXTINPUT:
      TextInput(ev.text, out);
      return true;
    case SDL_KEYDOWN:
      KeyDown(ev.key, out);
      return true;
    case SDL_MOUSEMOTION:
      AddMouse(ev.motion.x, ev.motion.y, out, false);
      return true;
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
      Dropped(ev.drop, out);
      return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      return Button(ev.button, out);
    case SDL_MOUSEWHEEL: {
      const int notches = ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -ev.wheel.y : ev.wheel.y;
      if (notches == 0) return true;  // sideways
      int x = 0, y = 0;
      SDL_GetMouseState(&x, &y);
      AddMouse(x, y, out, false, std::clamp(notches, -8, 8));
      return true;
    }
    default:
      return true;
  }
}

void WindowDevice::WindowEvent(const SDL_WindowEvent& ev, std::vector<InputEvent>& out) {
  switch (ev.event) {
    case SDL_WINDOWEVENT_CLOSE:
      out.push_back(Event(InputEvent::Type::Close));
      break;
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_RESIZED:
    case SDL_WINDOWEVENT_SIZE_CHANGED:
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_MAXIMIZED:
      redraw_ = true;
      break;
    default:
      break;
  }
}

void WindowDevice::TextInput(const SDL_TextInputEvent& ev, std::vector<InputEvent>& out) {
  // The text of a key that already gave its scan code.
  if (dropText_) {
    dropText_ = false;
    return;
  }
  for (char32_t ch : DecodeUtf8(ev.text)) {
    InputEvent k;
    AppendUtf8(k.key, ch);
    out.push_back(std::move(k));
  }
}

void WindowDevice::KeyDown(const SDL_KeyboardEvent& ev, std::vector<InputEvent>& out) {
  const SDL_Keysym& k = ev.keysym;
  dropText_ = window::AltCode(k) != 0;
  if ((k.sym == SDLK_RETURN || k.sym == SDLK_KP_ENTER) && (k.mod & KMOD_ALT)) {
    // Alt+Enter belongs to the window, never to the program.
    if (!ev.repeat) ToggleFullScreen();
    return;
  }
  if ((k.mod & KMOD_CTRL) && (k.scancode == SDL_SCANCODE_PAUSE ||
                              k.scancode == SDL_SCANCODE_SCROLLLOCK || k.sym == SDLK_CANCEL)) {
    out.push_back(Event(InputEvent::Type::Break));
    return;
  }
  // The clipboard, with the keys of both traditions.
  const bool ctrl = k.mod & KMOD_CTRL, shift = k.mod & KMOD_SHIFT, alt = k.mod & KMOD_ALT;
  if ((k.sym == SDLK_v && ctrl && !shift && !alt) ||
      (k.sym == SDLK_INSERT && shift && !ctrl && !alt)) {
    PasteSelection(false, out);
    return;
  }
  if (auto text = window::KeyText(k)) {
    InputEvent e;
    e.key = *text;
    out.push_back(std::move(e));
  }
}

void WindowDevice::PasteSelection(bool primary, std::vector<InputEvent>& out) {
  std::optional<std::string> text;
  if (selections_) {
    // SDL would ask for the whole text, which a large selection never delivers, and would take
    // the clipboard over itself when its owner is slow.
    text = selections_->Read(primary, window::kPasteBytes);
  } else if (char* t = primary ? SDL_GetPrimarySelectionText() : SDL_GetClipboardText()) {
    text = window::CutUtf8(t, window::kPasteBytes);
    SDL_free(t);
  }
  if (!text || text->empty()) {
    Bell();
    return;
  }
  InputEvent p = Event(InputEvent::Type::Paste);
  p.key = std::move(*text);
  out.push_back(std::move(p));
}

void WindowDevice::Dropped(const SDL_DropEvent& ev, std::vector<InputEvent>& out) {
  // A file dropped on the window types its path into a file name; dropped text is pasted.
  if (!ev.file) return;
  InputEvent p = Event(InputEvent::Type::Paste);
  p.key = window::CutUtf8(ev.file, window::kPasteBytes);  // dropped text gets a paste's share
  p.file = ev.type == SDL_DROPFILE;
  SDL_free(ev.file);
  out.push_back(std::move(p));
}

bool WindowDevice::Button(const SDL_MouseButtonEvent& ev, std::vector<InputEvent>& out) {
  const int bit = ButtonBit(ev.button);
  if (!bit) return true;
  // The shell reads button states, not clicks: a press and its release must not reach the
  // driver in one go, or the press is never seen.
  if (buttonsChanged_) return false;
  const int before = buttons_;
  if (ev.type == SDL_MOUSEBUTTONDOWN)
    buttons_ |= bit;
  else
    buttons_ &= ~bit;
  buttonsChanged_ = buttons_ != before;
  AddMouse(ev.x, ev.y, out, buttonsChanged_);
  // The middle button pastes the primary selection, as in every X program, unless the running
  // command reads the mouse itself.
  if (ev.type == SDL_MOUSEBUTTONDOWN && ev.button == SDL_BUTTON_MIDDLE && !commandMouse_)
    PasteSelection(true, out);
  return true;
}

void WindowDevice::ToggleFullScreen() {
  redraw_ = true;
  if (covering_) {
    SDL_SetWindowBordered(window_, SDL_TRUE);
    SDL_SetWindowSize(window_, windowed_.w, windowed_.h);
    SDL_SetWindowPosition(window_, windowed_.x, windowed_.y);
    covering_ = false;
  } else if (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) {
    SDL_SetWindowFullscreen(window_, 0);
  } else if (!xdisplay::NoWindowManager(window_)) {
    SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
  } else {
    // Full screen is the window manager's to give; with none running, SDL would only believe
    // the window had grown. The window covers the display itself instead.
    SDL_Rect display;
    if (SDL_GetDisplayBounds(std::max(SDL_GetWindowDisplayIndex(window_), 0), &display) != 0)
      return;
    SDL_GetWindowPosition(window_, &windowed_.x, &windowed_.y);
    SDL_GetWindowSize(window_, &windowed_.w, &windowed_.h);
    SDL_SetWindowBordered(window_, SDL_FALSE);
    SDL_SetWindowPosition(window_, display.x, display.y);
    SDL_SetWindowSize(window_, display.w, display.h);
    SDL_RaiseWindow(window_);
    covering_ = true;
  }
}

void WindowDevice::Collect(std::vector<InputEvent>& out) {
  SDL_Event ev;
  bool have = false;
  if (held_) {
    ev = *held_;
    held_.reset();
    have = true;
  } else {
    have = SDL_PollEvent(&ev) == 1;
  }
  const size_t before = out.size();
  buttonsChanged_ = false;
  while (have) {
    if (!Translate(ev, out)) {
      held_ = ev;
      break;
    }
    if (out.size() > before && out.back().type == InputEvent::Type::Close) break;
    have = SDL_PollEvent(&ev) == 1;
  }
  if (redraw_ && shown_) Redraw();
}

void WindowDevice::CheckConnection() const {
  if (xdisplay::Lost())
    throw DisplayError{"the window is gone: the X display " + xName_ + " went away"};
}

void WindowDevice::Take(std::vector<InputEvent>& out) {
  Collect(out);
  CheckConnection();
}

int WindowDevice::TimeoutMs() {
  if (held_ || xdisplay::Lost()) return 0;
  if (!x_) return kNoDescriptorPollMs;
  // Reads what the server has sent without blocking; SDL takes it from Xlib's queue.
  if (XEventsQueued(x_, QueuedAfterFlush) > 0 || xdisplay::Lost()) return 0;
  if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) return 0;
  return -1;
}

}  // namespace

}  // namespace cd

// The module's one entry point, looked up by name when the window display is chosen.
extern "C" __attribute__((visibility("default"))) cd::Device* CipherdeskOpenWindow() {
  return new cd::WindowDevice();
}
