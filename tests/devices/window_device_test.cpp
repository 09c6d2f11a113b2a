// The window device in this process on a private X server, driven from outside by xdotool and
// read back through Xlib: what it shows, and the input events it makes of real keys and mice.
#include <SDL.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/open_device.h"
#include "devices/window_selection.h"
#include "machine/device.h"
#include "machine/keyboard.h"
#include "machine/render.h"
#include "machine/screen.h"
#include "support/device_wait.h"
#include "support/x_session.h"

namespace {

using namespace cd;
using namespace cd::xtest;

// A readable name for a list of events in failure messages.
std::string Show(const std::vector<InputEvent>& evs) {
  std::string s;
  for (const InputEvent& e : evs) {
    if (!s.empty()) s += ' ';
    switch (e.type) {
      case InputEvent::Type::Key:
        s += "key(";
        for (unsigned char c : e.key) {
          char b[8];
          std::snprintf(b, sizeof b, c >= 32 && c < 127 ? "%c" : "\\x%02X", c);
          s += b;
        }
        s += ')';
        break;
      case InputEvent::Type::Mouse:
        s += "mouse(" + std::to_string(e.x) + "," + std::to_string(e.y) + "," +
             std::to_string(e.buttons) + ")";
        break;
      case InputEvent::Type::Break:
        s += "break";
        break;
      case InputEvent::Type::Close:
        s += "close";
        break;
      case InputEvent::Type::Paste:
        s += (e.file ? "drop(" : "paste(") + e.key + ")";
        break;
    }
  }
  return s;
}

InputEvent K(std::string text) {
  InputEvent e;
  e.key = std::move(text);
  return e;
}

InputEvent Brk() {
  InputEvent e;
  e.type = InputEvent::Type::Break;
  return e;
}

Image Rendered(const Frame& f) {
  Image img;
  RenderFrame(f, img.px);
  img.w = kWidth;
  img.h = kHeight;
  return img;
}

class WindowDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!OnPath("Xvfb") || !OnPath("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool";
    std::string why;
    ASSERT_TRUE(x_.Start(1600, 900, &why)) << why;
    // The device reads the display from the environment; TearDown puts it back, so that tests
    // run after these in one process see the environment they were started with.
    SaveEnv("DISPLAY");
    SaveEnv("WAYLAND_DISPLAY");
    setenv("DISPLAY", x_.Name().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    device_ = OpenWindowDevice();
    auto w = XWindow::Find(x_.Dpy(), "cipherdesk", 10000);
    ASSERT_TRUE(w) << "no window appeared";
    win_ = std::make_unique<XWindow>(*w);
    // Something recognisable: text, a box in every attribute, the arrow and the typing mark.
    screen_.Reset();
    screen_.SetPaletteEntry(0, 7);
    screen_.SetForeground(1);
    screen_.PrintUtf8("Window device: ÄÖÜ äöü 0123456789", true);
    for (int a = 0; a < 16; ++a) screen_.FillBox(20 + a * 30, 100, 45 + a * 30, 160, a);
    screen_.Line(0, 0, 639, 349, 4);
    screen_.Line(0, 349, 639, 0, 2);
    frame_.screen = &screen_;
    frame_.pointerVisible = true;
    frame_.pointerX = 300;
    frame_.pointerY = 200;
    frame_.cursorMark = true;
    frame_.markRow = 3;
    frame_.markCol = 10;
    device_->Present(frame_);
    // The pointer over the window, where a user would have it.
    Move(100, 100);
  }

  void TearDown() override {
    device_.reset();
    x_.Stop();
    for (const auto& [name, value] : savedEnv_)
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
  }

  void SaveEnv(const std::string& name) {
    const char* value = getenv(name.c_str());
    savedEnv_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> savedEnv_;

  // Runs xdotool while the device keeps reading its events, as the program always does (xdotool
  // types characters missing from the keymap by remapping a key for a moment only).
  bool Do(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    Child c;
    if (!c.Start(args, {x_.Env()})) return false;
    const int64_t end = NowMs() + 10000;
    std::optional<int> status;
    while (!(status = c.Wait(0)) && NowMs() < end) test::WaitForInput(*device_, 5, pending_);
    return status && *status == 0;
  }

  // Moves the real pointer to a window position.
  void Move(int wx, int wy) {
    ASSERT_TRUE(
        Do({"mousemove", "--window", win_->IdText(), std::to_string(wx), std::to_string(wy)}));
  }

  // Waits (presenting first, as the machine does) until `done` holds for the events so far.
  template <typename Pred>
  std::vector<InputEvent> Collect(Pred done, int timeoutMs = 5000) {
    std::vector<InputEvent> out = std::move(pending_);
    pending_.clear();
    const int64_t end = NowMs() + timeoutMs;
    while (!done(out) && NowMs() < end) {
      device_->Present(frame_);
      test::WaitForInput(*device_, 50, out);
    }
    return out;
  }

  // Events up to (not including) the key `z` sent after whatever the test did.
  std::vector<InputEvent> UpToSentinel() {
    EXPECT_TRUE(Do({"key", "z"}));
    auto isZ = [](const InputEvent& e) { return e.type == InputEvent::Type::Key && e.key == "z"; };
    std::vector<InputEvent> evs = Collect([&](const std::vector<InputEvent>& out) {
      for (const InputEvent& e : out)
        if (isZ(e)) return true;
      return false;
    });
    std::vector<InputEvent> before;
    bool seen = false;
    for (const InputEvent& e : evs) {
      if (isZ(e)) {
        seen = true;
        break;
      }
      if (e.type != InputEvent::Type::Mouse) before.push_back(e);
    }
    EXPECT_TRUE(seen) << "the sentinel key never arrived: " << Show(evs);
    return before;
  }

  // Pumps the device until the window shows `want` at its present size.
  bool Shows(const Image& want, std::string* diff) {
    const int64_t end = NowMs() + 5000;
    for (;;) {
      std::vector<InputEvent> ignored;
      device_->Present(frame_);
      test::WaitForInput(*device_, 20, ignored);
      Image got = win_->Screen();
      if (got == want) return true;
      if (NowMs() >= end) {
        *diff = XWindow::Describe(got, want);
        return false;
      }
    }
  }

  // Gives the window a new size, at the top left so that all of it is on the screen.
  void Resize(int w, int h) {
    ASSERT_TRUE(x_.Xdo({"windowmove", win_->IdText(), "0", "0"}));
    ASSERT_TRUE(x_.Xdo({"windowsize", win_->IdText(), std::to_string(w), std::to_string(h)}));
    ASSERT_TRUE(win_->WaitSize(w, h, 5000));
  }

  Xvfb x_;
  std::unique_ptr<Device> device_;
  std::unique_ptr<XWindow> win_;
  std::vector<InputEvent> pending_;  // read while xdotool ran
  cd::Screen screen_;
  Frame frame_;
};

TEST_F(WindowDevice, StartsAtAWholeMultipleOf640x480ThatFitsTheDesktop) {
  // 1600 x 900 leaves room for 640 x 480 only once over.
  Rect g = win_->Geometry();
  EXPECT_EQ(g.w, 640);
  EXPECT_EQ(g.h, 480);
}

TEST_F(WindowDevice, ShowsTheRenderedFrameAt4To3InEveryWindowShape) {
  const struct {
    int w, h;
  } shapes[] = {{640, 480}, {1000, 480}, {640, 700}, {1200, 900}, {1333, 611}};
  const Image want = Rendered(frame_);
  for (auto s : shapes) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    Resize(s.w, s.h);
    std::string diff;
    EXPECT_TRUE(Shows(want, &diff)) << diff;
    // Outside the picture the window is black.
    Image win = win_->Grab();
    Rect pic = PictureIn(s.w, s.h);
    ASSERT_EQ(win.w, s.w);
    if (pic.x > 0) {
      EXPECT_EQ(win.At(pic.x - 1, s.h / 2), 0u);
      EXPECT_EQ(win.At(pic.x + pic.w, s.h / 2), 0u);
    }
    if (pic.y > 0) {
      EXPECT_EQ(win.At(s.w / 2, pic.y - 1), 0u);
      EXPECT_EQ(win.At(s.w / 2, pic.y + pic.h), 0u);
    }
    // A pixel is 48/35 as tall as it is wide: the picture keeps the monitor's shape.
    EXPECT_LE(std::abs(pic.w * 3 - pic.h * 4), 4);
  }
}

TEST_F(WindowDevice, APaletteChangeShowsAtOnce) {
  for (int colour : {63, 0, 1, 56}) {
    screen_.SetPaletteEntry(0, colour);
    device_->Present(frame_);
    // Read straight after presenting: no wait for input in between.
    EXPECT_EQ(win_->Screen(), Rendered(frame_)) << "background colour " << colour;
  }
}

TEST_F(WindowDevice, DrawsOnlyWhatChangedAndRepairsWhatWasExposed) {
  Display* d = x_.Dpy();
  auto scribble = [&] {
    GC gc = XCreateGC(d, win_->Id(), 0, nullptr);
    XSetForeground(d, gc, 0x00FF00);
    XFillRectangle(d, win_->Id(), gc, 0, 0, 50, 50);
    XFreeGC(d, gc);
    XSync(d, False);
  };
  scribble();
  device_->Present(frame_);
  EXPECT_EQ(win_->Grab().At(10, 10), 0x00FF00u) << "an unchanged frame was drawn again";

  frame_.pointerX = 10;  // any change of what is shown draws it
  device_->Present(frame_);
  EXPECT_EQ(win_->Screen(), Rendered(frame_));

  scribble();
  XClearArea(d, win_->Id(), 0, 0, 50, 50, True);  // the server tells the window to repaint
  XFlush(d);
  std::string diff;
  EXPECT_TRUE(Shows(Rendered(frame_), &diff)) << diff;
}

TEST_F(WindowDevice, KeysBecomeCharactersOrScanCodes) {
  const struct {
    std::vector<std::string> xdo;  // arguments to xdotool
    std::vector<InputEvent> want;
  } cases[] = {
      {{"key", "a"}, {K("a")}},
      {{"key", "shift+a"}, {K("A")}},
      {{"key", "space", "1", "comma"}, {K(" "), K("1"), K(",")}},
      {{"type", "äé"}, {K("ä"), K("é")}},
      {{"key", "Return", "KP_Enter"}, {K("\r"), K("\r")}},
      {{"key", "ctrl+Return"}, {K("\n")}},
      {{"key", "BackSpace", "Tab", "Escape"}, {K("\b"), K("\t"), K("\x1b")}},
      {{"key", "shift+Tab"}, {K(keys::Scan(0x0F))}},
      {{"key", "ctrl+a", "ctrl+c", "ctrl+z"}, {K("\x01"), K("\x03"), K("\x1a")}},
      {{"key", "F1", "F2", "F10"}, {K(keys::Scan(0x3B)), K(keys::Scan(0x3C)), K(keys::Scan(0x44))}},
      {{"key", "Home", "Up", "Prior", "Left", "Right"},
       {K(keys::Scan(keys::kHome)), K(keys::Scan(keys::kUp)), K(keys::Scan(keys::kPgUp)),
        K(keys::Scan(keys::kLeft)), K(keys::Scan(keys::kRight))}},
      {{"key", "End", "Down", "Next", "Insert", "Delete"},
       {K(keys::Scan(keys::kEnd)), K(keys::Scan(keys::kDown)), K(keys::Scan(keys::kPgDn)),
        K(keys::Scan(keys::kIns)), K(keys::Scan(keys::kDel))}},
      // The keypad without Num Lock is a second cursor block.
      {{"key", "KP_Up", "KP_Home", "KP_Delete"},
       {K(keys::Scan(keys::kUp)), K(keys::Scan(keys::kHome)), K(keys::Scan(keys::kDel))}},
      {{"key", "ctrl+Pause"}, {Brk()}},
      {{"key", "ctrl+Scroll_Lock"}, {Brk()}},
      {{"key", "F11", "F12", "shift+F1", "ctrl+F2", "alt+F10"},
       {K(keys::Scan(0x85)), K(keys::Scan(0x86)), K(keys::Scan(0x54)), K(keys::Scan(0x5F)),
        K(keys::Scan(0x71))}},
      // Left Alt with a letter or digit types nothing: the key's scan code only.
      {{"key", "alt+x", "alt+a", "alt+1", "alt+0"},
       {K(keys::Scan(0x2D)), K(keys::Scan(0x1E)), K(keys::Scan(0x78)), K(keys::Scan(0x81))}},
      // Keys that give the program nothing.
      {{"key", "shift", "ctrl", "alt", "Pause", "Scroll_Lock"}, {}},
  };
  ASSERT_TRUE(AddKeysyms(x_.Dpy(), {XK_adiaeresis, XK_eacute}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xdo[1]);
    // Drain what the last case may have left, so that each case stands alone.
    Collect([](const std::vector<InputEvent>&) { return false; }, 60);
    ASSERT_TRUE(Do(c.xdo));
    std::vector<InputEvent> got = UpToSentinel();
    EXPECT_EQ(Show(got), Show(c.want));
  }
}

// SDL gives a new window the keyboard itself when no window manager does.
TEST_F(WindowDevice, HasTheKeyboardWithThePointerElsewhere) {
  ASSERT_TRUE(Do({"mousemove", "5", "5"}));  // off the window, in the middle of the display
  ASSERT_TRUE(Do({"key", "q"}));
  EXPECT_EQ(Show(UpToSentinel()), Show({K("q")}));
}

TEST_F(WindowDevice, AltEnterTogglesFullScreenAndIsNoKey) {
  const Rect before = win_->Geometry();
  ASSERT_TRUE(Do({"key", "alt+Return"}));
  EXPECT_TRUE(UpToSentinel().empty());
  ASSERT_TRUE(win_->WaitSize(1600, 900, 5000));
  EXPECT_EQ(win_->Geometry().x, 0);
  EXPECT_EQ(win_->Geometry().y, 0);
  std::string diff;
  EXPECT_TRUE(Shows(Rendered(frame_), &diff)) << "full screen: " << diff;

  ASSERT_TRUE(Do({"key", "alt+KP_Enter"}));
  EXPECT_TRUE(UpToSentinel().empty());
  ASSERT_TRUE(win_->WaitSize(before.w, before.h, 5000));
  const Rect after = win_->Geometry();
  EXPECT_EQ(after.x, before.x);
  EXPECT_EQ(after.y, before.y);
  EXPECT_TRUE(Shows(Rendered(frame_), &diff)) << "back in the window: " << diff;
}

TEST_F(WindowDevice, PointerPositionsMapToScreenPixels) {
  const struct { int w, h; } shapes[] = {{640, 480}, {1000, 480}, {640, 700}, {1200, 900}};
  const struct { int x, y; } points[] = {{0, 0}, {639, 349}, {320, 175}, {123, 45}, {7, 340}};
  for (auto s : shapes) {
    Resize(s.w, s.h);
    for (auto p : points) {
      SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " at " + std::to_string(p.x) +
                   "," + std::to_string(p.y));
      auto [wx, wy] = ToWindow(s.w, s.h, p.x, p.y);
      Move(wx, wy);
      InputEvent last;
      Collect([&](const std::vector<InputEvent>& out) {
        for (const InputEvent& e : out)
          if (e.type == InputEvent::Type::Mouse) last = e;
        return last.type == InputEvent::Type::Mouse && last.x == p.x && last.y == p.y;
      });
      EXPECT_EQ(last.type, InputEvent::Type::Mouse);
      EXPECT_EQ(last.x, p.x);
      EXPECT_EQ(last.y, p.y);
      EXPECT_EQ(last.buttons, 0);
    }
  }
}

TEST_F(WindowDevice, PointerInTheBlackBarsStaysAtTheScreenEdge) {
  const struct {
    int w, h, wx, wy;  // window shape and a window position outside the picture
    int x, y;          // the screen pixel it gives
  } cases[] = {
      {1000, 480, 10, 0, 0, 0},
      {1000, 480, 995, 479, 639, 349},
      {640, 700, 320, 5, 320, 0},
      {640, 700, 0, 695, 0, 349},
  };
  for (auto c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at window " +
                 std::to_string(c.wx) + "," + std::to_string(c.wy));
    Resize(c.w, c.h);
    Move(c.wx, c.wy);
    InputEvent last;
    Collect([&](const std::vector<InputEvent>& out) {
      for (const InputEvent& e : out)
        if (e.type == InputEvent::Type::Mouse) last = e;
      return last.type == InputEvent::Type::Mouse && last.x == c.x && last.y == c.y;
    });
    EXPECT_EQ(last.x, c.x);
    EXPECT_EQ(last.y, c.y);
  }
}

TEST_F(WindowDevice, ButtonsGiveTheFullStatusOneChangePerWait) {
  auto [wx, wy] = ToWindow(640, 480, 200, 100);
  Move(wx, wy);
  Collect([](const std::vector<InputEvent>&) { return false; }, 100);
  const struct {
    std::vector<std::vector<std::string>> xdo;  // xdotool calls
    std::vector<int> states;                    // the button statuses, in order
  } cases[] = {
      {{{"click", "1"}}, {1, 0}},
      {{{"click", "3"}}, {2, 0}},
      {{{"click", "2"}}, {4, 0}},
      {{{"mousedown", "1"}, {"mousedown", "3"}, {"mouseup", "1"}, {"mouseup", "3"}}, {1, 3, 2, 0}},
      {{{"click", "--repeat", "2", "--delay", "1", "1"}}, {1, 0, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xdo[0][0] + " " + c.xdo[0].back());
    // All of it queued before the device reads any of it.
    for (const auto& call : c.xdo) ASSERT_TRUE(x_.Xdo(call));
    // Each Wait may hand over at most one change of the buttons, so that the driver is in
    // every state at least once: the shell acts on a press it reads, not on a click.
    std::vector<int> states;
    int last = 0;
    const int64_t end = NowMs() + 5000;
    while (states.size() < c.states.size() && NowMs() < end) {
      std::vector<InputEvent> out;
      test::WaitForInput(*device_, 50, out);
      int changes = 0;
      for (const InputEvent& e : out)
        if (e.type == InputEvent::Type::Mouse && e.buttons != last) {
          ++changes;
          last = e.buttons;
          states.push_back(e.buttons);
          EXPECT_EQ(e.x, 200);
          EXPECT_EQ(e.y, 100);
        }
      EXPECT_LE(changes, 1) << Show(out);
    }
    EXPECT_EQ(states, c.states);
  }
}

TEST_F(WindowDevice, WarpMovesThePointerOverTheWindowOnly) {
  const struct {
    int w, h, x, y;
  } cases[] = {{640, 480, 320, 175}, {1000, 480, 320, 175}, {1200, 900, 17, 300}};
  for (auto c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    Resize(c.w, c.h);
    Move(5, 5);
    Collect([](const std::vector<InputEvent>&) { return false; }, 100);
    device_->WarpPointer(c.x, c.y);
    EXPECT_EQ(win_->Pointer(), ToWindow(c.w, c.h, c.x, c.y));
    InputEvent last;
    Collect([&](const std::vector<InputEvent>& out) {
      for (const InputEvent& e : out)
        if (e.type == InputEvent::Type::Mouse) last = e;
      return last.type == InputEvent::Type::Mouse && last.x == c.x && last.y == c.y;
    });
    EXPECT_EQ(last.x, c.x);
    EXPECT_EQ(last.y, c.y);
  }
  // A pointer elsewhere on the desktop is the user's, not the program's.
  Resize(640, 480);
  ASSERT_TRUE(Do({"mousemove", "1500", "800"}));  // the window is at the top left
  Collect([](const std::vector<InputEvent>&) { return false; }, 200);
  device_->WarpPointer(320, 175);
  XSync(x_.Dpy(), False);
  Window root, child;
  int rx = 0, ry = 0, wx, wy;
  unsigned int mask;
  XQueryPointer(x_.Dpy(), DefaultRootWindow(x_.Dpy()), &root, &child, &rx, &ry, &wx, &wy, &mask);
  EXPECT_EQ(rx, 1500);
  EXPECT_EQ(ry, 800);
}

TEST_F(WindowDevice, ClosingTheWindowIsACloseEvent) {
  win_->AskToClose();
  std::vector<InputEvent> got = Collect([](const std::vector<InputEvent>& out) {
    for (const InputEvent& e : out)
      if (e.type == InputEvent::Type::Close) return true;
    return false;
  });
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().type, InputEvent::Type::Close) << Show(got);
}

TEST_F(WindowDevice, TheBellRingsOnTheDisplay) {
  Display* d = x_.Dpy();
  int opcode = 0, xkbEvent = 0, xkbError = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  ASSERT_TRUE(XkbQueryExtension(d, &opcode, &xkbEvent, &xkbError, &major, &minor));
  ASSERT_TRUE(XkbSelectEvents(d, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask));
  XSync(d, False);
  device_->Bell();
  bool rang = false;
  for (const int64_t end = NowMs() + 5000; !rang && NowMs() < end;) {
    while (!rang && XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      rang = e.type == xkbEvent && reinterpret_cast<XkbEvent&>(e).any.xkb_type == XkbBellNotify;
    }
    if (!rang) SleepMs(10);
  }
  EXPECT_TRUE(rang);
}

TEST_F(WindowDevice, HasAMouseAndSleepsOnItsXConnectionWithoutATimer) {
  EXPECT_TRUE(device_->HasMouse());
  EXPECT_GE(device_->InputFd(), 0);
  // Once what has arrived is taken, the loop may sleep on the descriptor for as long as it
  // likes; a key typed then makes the descriptor readable, or is already held for at once.
  Collect([](const std::vector<InputEvent>&) { return false; }, 200);
  EXPECT_EQ(device_->TimeoutMs(), -1);
  ASSERT_TRUE(x_.Xdo({"key", "--window", win_->IdText(), "a"}));
  pollfd p{device_->InputFd(), POLLIN, 0};
  const bool ready = device_->TimeoutMs() == 0 || poll(&p, 1, 5000) == 1;
  EXPECT_TRUE(ready) << "a key left the X connection silent";
}

// No X source of drag and drop is at hand in a test, so the drop events SDL makes of one are
// pushed into SDL's queue and go through the device's own handling: a file's path comes as a
// dropped file, dropped text as a paste, each once and whole (the machine filters both).
TEST_F(WindowDevice, ADroppedFileIsItsPathAndDroppedTextAPaste) {
  Collect([](const std::vector<InputEvent>&) { return false; }, 200);
  const auto push = [](Uint32 type, const char* text) {
    SDL_Event ev{};
    ev.type = type;
    ev.drop.file = SDL_strdup(text);  // the device frees it, as it does SDL's own
    ev.drop.windowID = 0;
    return SDL_PushEvent(&ev) == 1;
  };
  ASSERT_TRUE(push(SDL_DROPFILE, "/home/ann/My letters/to bob.pgp"));
  ASSERT_TRUE(push(SDL_DROPTEXT, "line one\nline two"));
  SDL_Event begin{};
  begin.type = SDL_DROPBEGIN;  // without a name: nothing to type
  ASSERT_EQ(SDL_PushEvent(&begin), 1);
  EXPECT_EQ(device_->TimeoutMs(), 0) << "queued events left for a sleep";
  const std::vector<InputEvent> got = Collect([](const std::vector<InputEvent>& out) {
    int pastes = 0;
    for (const InputEvent& e : out) pastes += e.type == InputEvent::Type::Paste;
    return pastes >= 2;
  });
  std::vector<InputEvent> pastes;
  for (const InputEvent& e : got)
    if (e.type != InputEvent::Type::Mouse) pastes.push_back(e);
  EXPECT_EQ(Show(pastes), "drop(/home/ann/My letters/to bob.pgp) paste(line one\nline two)");
}

// The clipboard of the X display, owned by xclip as another program would own it: Shift+Insert
// and Ctrl+V each give its text as one paste, exactly as it was copied; plain V and Insert stay
// keys.
TEST_F(WindowDevice, ShiftInsertAndCtrlVPasteTheClipboard) {
  if (!OnPath("xclip")) GTEST_SKIP() << "needs xclip";
  const std::string file = "/tmp/cipherdesk-clip-" + std::to_string(getpid());
  std::FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_TRUE(f);
  std::fputs("my \tnotes.pgp\r\n", f);
  std::fclose(f);
  Child owner;
  ASSERT_TRUE(owner.Start({"xclip", "-quiet", "-selection", "clipboard", "-i", file}, {x_.Env()}));
  // Until xclip owns the selection, a paste finds nothing.
  const int64_t end = NowMs() + 5000;
  while (XGetSelectionOwner(x_.Dpy(), XInternAtom(x_.Dpy(), "CLIPBOARD", False)) == None &&
         NowMs() < end)
    SleepMs(10);
  ASSERT_NE(XGetSelectionOwner(x_.Dpy(), XInternAtom(x_.Dpy(), "CLIPBOARD", False)), Window(None));
  ASSERT_TRUE(Do({"key", "--window", win_->IdText(), "shift+Insert", "ctrl+v", "v"}));
  EXPECT_EQ(Show(UpToSentinel()), "paste(my \tnotes.pgp\r\n) paste(my \tnotes.pgp\r\n) key(v)");
  owner.Kill();
  std::remove(file.c_str());
}

// Text of `size` bytes whose characters take one or two bytes each, so that a cut can fall
// inside one.
std::string Copied(size_t size) {
  // 15 bytes: a paste's 65536 ends inside the 4370th "ä".
  const std::string unit = "äbc defghijk\r\n";
  static_assert(window::kPasteBytes % 15 == 1);
  std::string s;
  s.reserve(size + unit.size());
  while (s.size() < size) s += unit;
  s.resize(size);
  return s;
}

// A clipboard of any size gives one paste at once: its first bytes, as many as a paste takes,
// cut between characters. A megabyte comes whole from the owner; ten come in pieces.
TEST_F(WindowDevice, ALargeClipboardIsPastedAsItsFirstBytes) {
  if (!OnPath("xclip")) GTEST_SKIP() << "needs xclip";
  SelectionOwner clipboard(x_, "clipboard");
  for (const size_t size : {size_t(1) << 20, size_t(10) << 20}) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    const std::string copied = Copied(size);
    ASSERT_TRUE(clipboard.Take(copied));
    // Twice: the owner, let through to the end of its transfer, serves the next paste too.
    ASSERT_TRUE(Do({"key", "--window", win_->IdText(), "shift+Insert", "shift+Insert"}));
    const std::vector<InputEvent> got = UpToSentinel();
    ASSERT_EQ(got.size(), 2u) << "two pastes";
    for (const InputEvent& paste : got) {
      ASSERT_EQ(paste.type, InputEvent::Type::Paste);
      const std::string& text = paste.key;
      EXPECT_LE(text.size(), window::kPasteBytes);
      EXPECT_GT(text.size(), window::kPasteBytes - 2) << "no more cut off than half a character";
      EXPECT_EQ(text, copied.substr(0, text.size())) << "the start of the text, in order";
      EXPECT_NE(static_cast<unsigned char>(copied[text.size()]) & 0xC0, 0x80u)
          << "cut inside a character";
    }
  }
}

// The middle button pastes the primary selection, not the clipboard (the driver still sees the
// button, as ButtonsGiveTheFullStatusOneChangePerWait shows); with no owner it pastes nothing
// and rings the bell.
TEST_F(WindowDevice, TheMiddleButtonPastesThePrimarySelection) {
  if (!OnPath("xclip")) GTEST_SKIP() << "needs xclip";
  SelectionOwner primary(x_, "primary"), clipboard(x_, "clipboard");
  ASSERT_TRUE(clipboard.Take("from the clipboard"));
  BellCounter bells(x_.Dpy());
  ASSERT_TRUE(bells.Ok());
  const struct {
    const char* selected;  // nullptr: no owner
    const char* want;
    int bells;
  } cases[] = {
      {"my \tletter.pgp\n", "paste(my \tletter.pgp\n)", 0},
      {"ä second", "paste(ä second)", 0},
      {nullptr, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selected ? c.selected : "no owner");
    if (c.selected)
      ASSERT_TRUE(primary.Take(c.selected));
    else
      primary.Give();
    bells.Take();
    ASSERT_TRUE(Do({"click", "2"}));
    const std::vector<InputEvent> got = UpToSentinel();  // the mouse events left out
    EXPECT_EQ(Show(got), c.want);
    EXPECT_EQ(bells.Take(), c.bells);
  }
}

}  // namespace
