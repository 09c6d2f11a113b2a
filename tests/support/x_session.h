#pragma once
// A private X server for driving windows from outside: Xvfb on a free display, child processes
// with bounded waits, xdotool, and the window's picture read back through Xlib. Shared by the
// window tests and the window benchmarks. Every wait here has a deadline.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/png.h"

namespace cd::xtest {

inline int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

inline void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

inline bool OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string file = p.substr(start, end - start) + "/" + name;
    if (access(file.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// A child process: environment changes as NAME=VALUE (NAME= alone unsets), output to files.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { Kill(); }

  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
             const std::string& dir = {}, const std::string& outFile = "/dev/null",
             const std::string& errFile = "/dev/null", int keepFd = -1) {
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      // Nothing we start may outlive a test program that dies half way.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
      int in = open("/dev/null", O_RDONLY);
      int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0 || err < 0) _exit(126);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      for (int fd = 3; fd < 1024; ++fd)
        if (fd != keepFd) close(fd);
      for (const std::string& e : env) {
        const size_t eq = e.find('=');
        if (eq == e.size() - 1)
          unsetenv(e.substr(0, eq).c_str());
        else
          setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
      }
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    return true;
  }

  pid_t Pid() const { return pid_; }
  bool Running() const { return pid_ > 0; }
  // It ended by calling exit (not killed by a signal).
  bool Exited() const { return exited_; }

  // The exit status (128 + signal for a signal), or nullopt if it is still running after
  // `timeoutMs`.
  std::optional<int> Wait(int timeoutMs) {
    if (pid_ <= 0) return status_;
    const int64_t end = NowMs() + timeoutMs;
    for (;;) {
      int ws = 0;
      pid_t r = waitpid(pid_, &ws, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        exited_ = WIFEXITED(ws);
        status_ = exited_ ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
        return status_;
      }
      if (NowMs() >= end) return std::nullopt;
      SleepMs(5);
    }
  }

  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (!Wait(2000)) {
      kill(pid_, SIGKILL);
      Wait(2000);
    }
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  bool exited_ = false;
};

// Runs a command to its end; its status, or -1 when it had to be killed after `timeoutMs`.
inline int Run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
               int timeoutMs = 10000) {
  Child c;
  if (!c.Start(argv, env)) return -1;
  if (auto st = c.Wait(timeoutMs)) return *st;
  c.Kill();
  return -1;
}

using test::Image;
using test::ReadPng;

// Where a 640 x 350 picture shown at 4:3 lies in a window: as large as fits, centred.
struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};
inline Rect PictureIn(int w, int h) {
  Rect r;
  if (int64_t(w) * 3 > int64_t(h) * 4) {
    r.h = h;
    r.w = h * 4 / 3;
  } else {
    r.w = w;
    r.h = w * 3 / 4;
  }
  r.x = (w - r.w) / 2;
  r.y = (h - r.h) / 2;
  return r;
}
// The window position at the middle of screen pixel (x, y).
inline std::pair<int, int> ToWindow(int winW, int winH, int x, int y) {
  Rect r = PictureIn(winW, winH);
  return {r.x + (2 * x + 1) * r.w / (2 * 640), r.y + (2 * y + 1) * r.h / (2 * 350)};
}

// An Xvfb of our own on a display number it picks itself.
class Xvfb {
 public:
  ~Xvfb() { Stop(); }

  bool Start(int width = 1600, int height = 900, std::string* why = nullptr) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    if (!server_.Start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                        "-nolisten", "tcp", "-noreset"},
                       {}, {}, "/dev/null", "/dev/null", fds[1])) {
      close(fds[0]);
      close(fds[1]);
      return false;
    }
    close(fds[1]);
    // Xvfb writes the display number once it accepts connections.
    std::string number;
    const int64_t end = NowMs() + 10000;
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    while (NowMs() < end) {
      char buf[32];
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n > 0) {
        number.append(buf, size_t(n));
        if (number.find('\n') != std::string::npos) break;
      } else if (n == 0 || !server_.Running()) {
        break;
      } else {
        SleepMs(5);
      }
    }
    close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
    if (number.empty()) {
      if (why) *why = "Xvfb did not report a display";
      server_.Kill();
      return false;
    }
    name_ = ":" + number;
    // A failed request (say, reading a window partly off the screen) is the caller's to report;
    // the default handler would end the whole test program.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    display_ = XOpenDisplay(name_.c_str());
    if (!display_) {
      if (why) *why = "cannot connect to Xvfb on " + name_;
      server_.Kill();
      return false;
    }
    return true;
  }

  void Stop() {
    if (display_) XCloseDisplay(display_);
    display_ = nullptr;
    server_.Kill();
  }

  const std::string& Name() const { return name_; }
  Display* Dpy() const { return display_; }
  std::string Env() const { return "DISPLAY=" + name_; }

  // Runs xdotool on this display; true when it succeeded.
  bool Xdo(std::vector<std::string> args) const {
    args.insert(args.begin(), "xdotool");
    return Run(args, {Env(), "WAYLAND_DISPLAY="}) == 0;
  }

 private:
  Child server_;
  std::string name_;
  Display* display_ = nullptr;
};

// Puts keysyms on keys that have none, so that typing them needs no remapping on the fly (which
// xdotool undoes again before a busy client may have read the key).
inline bool AddKeysyms(Display* d, const std::vector<KeySym>& syms) {
  int lo = 0, hi = 0, per = 0;
  XDisplayKeycodes(d, &lo, &hi);
  KeySym* map = XGetKeyboardMapping(d, KeyCode(lo), hi - lo + 1, &per);
  if (!map) return false;
  size_t next = 0;
  for (int kc = hi; kc >= lo && next < syms.size(); --kc) {
    bool empty = true;
    for (int i = 0; i < per; ++i) empty &= map[(kc - lo) * per + i] == NoSymbol;
    if (!empty) continue;
    KeySym sym[2] = {syms[next], syms[next]};
    XChangeKeyboardMapping(d, kc, 2, sym, 1);
    ++next;
  }
  XFree(map);
  XSync(d, False);
  return next == syms.size();
}

// A top-level window found by its title, read back from outside.
class XWindow {
 public:
  XWindow(Display* d, Window w) : d_(d), w_(w) {}

  // Waits for a mapped top-level window titled `title`.
  static std::optional<XWindow> Find(Display* d, const std::string& title, int timeoutMs) {
    const int64_t end = NowMs() + timeoutMs;
    do {
      Window root = DefaultRootWindow(d), parent = 0, *kids = nullptr;
      unsigned int n = 0;
      std::optional<XWindow> found;
      if (XQueryTree(d, root, &root, &parent, &kids, &n)) {
        for (unsigned int i = 0; i < n && !found; ++i) {
          char* name = nullptr;
          XWindowAttributes a;
          if (XFetchName(d, kids[i], &name) && name) {
            if (title == name && XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable)
              found = XWindow(d, kids[i]);
            XFree(name);
          }
        }
        if (kids) XFree(kids);
      }
      if (found) return found;
      SleepMs(10);
    } while (NowMs() < end);
    return std::nullopt;
  }

  Window Id() const { return w_; }
  std::string IdText() const { return std::to_string(w_); }

  Rect Geometry() const {
    XWindowAttributes a;
    Rect r;
    if (!XGetWindowAttributes(d_, w_, &a)) return r;
    Window child;
    XTranslateCoordinates(d_, w_, DefaultRootWindow(d_), 0, 0, &r.x, &r.y, &child);
    r.w = a.width;
    r.h = a.height;
    return r;
  }

  // Waits until the window has the size `w` x `h`.
  bool WaitSize(int w, int h, int timeoutMs) const {
    const int64_t end = NowMs() + timeoutMs;
    do {
      Rect g = Geometry();
      if (g.w == w && g.h == h) return true;
      SleepMs(10);
    } while (NowMs() < end);
    return false;
  }

  // The whole window as it is on the screen.
  Image Grab() const {
    Image img;
    Rect g = Geometry();
    if (g.w <= 0 || g.h <= 0) return img;
    XImage* xi = XGetImage(d_, w_, 0, 0, unsigned(g.w), unsigned(g.h), AllPlanes, ZPixmap);
    if (!xi) return img;
    img.w = g.w;
    img.h = g.h;
    img.px.resize(size_t(g.w) * g.h);
    for (int y = 0; y < g.h; ++y)
      for (int x = 0; x < g.w; ++x) img.px[size_t(y) * g.w + x] = XGetPixel(xi, x, y) & 0xFFFFFF;
    XDestroyImage(xi);
    return img;
  }

  // The 640 x 350 screen as the window shows it: each screen pixel read at its middle.
  Image Screen() const {
    Image win = Grab();
    Image s;
    if (win.w == 0) return s;
    s.w = 640;
    s.h = 350;
    s.px.resize(640 * 350);
    for (int y = 0; y < 350; ++y)
      for (int x = 0; x < 640; ++x) {
        auto [wx, wy] = ToWindow(win.w, win.h, x, y);
        s.px[size_t(y) * 640 + x] = win.At(wx, wy);
      }
    return s;
  }

  // Waits until the window shows `want`; on failure says how it differs.
  bool WaitScreen(const Image& want, int timeoutMs, std::string* diff = nullptr) const {
    const int64_t end = NowMs() + timeoutMs;
    Image got;
    do {
      got = Screen();
      if (got == want) return true;
      SleepMs(20);
    } while (NowMs() < end);
    if (diff) *diff = Describe(got, want);
    return false;
  }

  static std::string Describe(const Image& got, const Image& want) {
    if (got.w != want.w || got.h != want.h)
      return "sizes differ: " + std::to_string(got.w) + "x" + std::to_string(got.h) + " vs " +
             std::to_string(want.w) + "x" + std::to_string(want.h);
    size_t n = 0;
    std::string first;
    char buf[96];
    for (int y = 0; y < got.h; ++y)
      for (int x = 0; x < got.w; ++x)
        if (got.At(x, y) != want.At(x, y) && n++ == 0) {
          std::snprintf(buf, sizeof buf, "first at (%d, %d): %06X instead of %06X", x, y,
                        got.At(x, y), want.At(x, y));
          first = buf;
        }
    return std::to_string(n) + " pixels differ; " + first;
  }

  // The pointer relative to the window.
  std::pair<int, int> Pointer() const {
    Window root, child;
    int rx, ry, wx = -1, wy = -1;
    unsigned int mask;
    XQueryPointer(d_, w_, &root, &child, &rx, &ry, &wx, &wy, &mask);
    return {wx, wy};
  }

  // What a window manager sends when the user closes the window.
  void AskToClose() const {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w_;
    e.xclient.message_type = XInternAtom(d_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d_, w_, False, NoEventMask, &e);
    XFlush(d_);
  }

 private:
  Display* d_;
  Window w_;
};

// The bells rung on a display, by any client, counted through XKB's bell notices.
class BellCounter {
 public:
  explicit BellCounter(Display* d) : d_(d) {
    int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    ok_ = XkbQueryExtension(d_, &opcode, &event_, &error, &major, &minor) &&
          XkbSelectEvents(d_, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask);
    XSync(d_, False);
  }
  bool Ok() const { return ok_; }
  // The bells since the last call (those the server has handled by now).
  int Take() {
    XSync(d_, False);
    int n = 0;
    while (XPending(d_)) {
      XEvent e;
      XNextEvent(d_, &e);
      n += e.type == event_ && reinterpret_cast<XkbEvent&>(e).any.xkb_type == XkbBellNotify;
    }
    return n;
  }

 private:
  Display* d_;
  int event_ = 0;
  bool ok_ = false;
};

// xclip owns a selection ("clipboard" or "primary") with the text given, as a desktop program
// would, until Give or the next Take. The old owner gone, the selection is empty until the new
// one takes it; Take and Give wait for each.
class SelectionOwner {
 public:
  SelectionOwner(Xvfb& x, const std::string& selection) : x_(x), selection_(selection) {}
  ~SelectionOwner() { Give(); }
  bool Take(const std::string& text) {
    Give();
    file_ = "/tmp/cipherdesk-selection-" + std::to_string(getpid()) + "-" + selection_;
    std::FILE* f = std::fopen(file_.c_str(), "w");
    if (!f) return false;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    if (!owner_.Start({"xclip", "-quiet", "-selection", selection_, "-i", file_}, {x_.Env()}))
      return false;
    return Wait(true);
  }
  void Give() {
    owner_.Kill();
    if (!file_.empty()) std::remove(file_.c_str());
    file_.clear();
    Wait(false);
  }

 private:
  bool Wait(bool owned) {
    const Atom a = XInternAtom(x_.Dpy(), selection_ == "primary" ? "PRIMARY" : "CLIPBOARD", False);
    const int64_t end = NowMs() + 5000;
    while ((XGetSelectionOwner(x_.Dpy(), a) != None) != owned && NowMs() < end) SleepMs(10);
    return (XGetSelectionOwner(x_.Dpy(), a) != None) == owned;
  }
  Xvfb& x_;
  std::string selection_, file_;
  Child owner_;
};

}  // namespace cd::xtest
