// The built program in a window on a private X server, driven by real pointer moves, clicks and
// keys from xdotool. What the window shows is compared with the headless device's screenshot of
// the same state, so both devices are held to one picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "window/x_session.h"

namespace {

namespace fs = std::filesystem;
using namespace cd::xtest;

constexpr int kStartMs = 20000;  // the title screen and the mouse search take about 5 s
constexpr int kStepMs = 10000;

// Repeats a harmless script line: the headless device spends one event on every wait, so a
// reference script pads each step with events that change nothing.
std::string Pad(const std::string& line, int n = 12) {
  std::string s;
  for (int i = 0; i < n; ++i) s += line + "\n";
  return s;
}

const std::string kMouseStart = Pad("mouse 320 175 0", 2);  // title and mouse search, no keys
const std::string kKeysStart = Pad("mouse 0 0 0", 2);

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!OnPath("Xvfb") || !OnPath("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool";
    std::string why;
    ASSERT_TRUE(x_.Start(1600, 900, &why)) << why;
    dir_ = fs::temp_directory_path() /
           ("cipherdesk-window-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }

  void TearDown() override {
    program_.Kill();
    x_.Stop();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // The screen the headless device shows once `script` (which ends with "shot NAME") has run.
  Image Reference(const std::string& name, const std::string& script,
                  std::vector<std::string> args = {}) {
    const fs::path scriptPath = dir_ / (name + ".txt");
    std::ofstream(scriptPath) << script << "shot " << name << ".png\n";
    std::vector<std::string> argv{CIPHERDESK_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    Child c;
    EXPECT_TRUE(c.Start(argv,
                        {"CIPHERDESK_DISPLAY=headless", "CIPHERDESK_SCRIPT=" + scriptPath.string(),
                         "DISPLAY=", "WAYLAND_DISPLAY="},
                        dir_.string()));
    auto status = c.Wait(kStepMs);
    EXPECT_EQ(status.value_or(-1), 3) << "the reference script " << name << " did not run out";
    Image img = ReadPng((dir_ / (name + ".png")).string());
    EXPECT_EQ(img.w, 640) << name;
    return img;
  }

  void Start(std::vector<std::string> args = {}) {
    std::vector<std::string> argv{CIPHERDESK_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_TRUE(program_.Start(argv,
                               {x_.Env(), "CIPHERDESK_DISPLAY=window",
                                "WAYLAND_DISPLAY=", "LSAN_OPTIONS=" CIPHERDESK_LSAN_OPTIONS},
                               dir_.string(), "/dev/null", (dir_ / "stderr.txt").string()));
    auto w = XWindow::Find(x_.Dpy(), "cipherdesk", kStepMs);
    ASSERT_TRUE(w) << "no window appeared";
    win_ = std::make_unique<XWindow>(*w);
  }

  void ExpectShows(const Image& want, const std::string& what, int timeoutMs = kStepMs) {
    std::string diff;
    EXPECT_TRUE(win_->WaitScreen(want, timeoutMs, &diff)) << what << ": " << diff;
  }

  // Moves the real pointer over screen pixel (x, y) and clicks the left button there.
  void ClickAt(int x, int y) {
    Rect g = win_->Geometry();
    auto [wx, wy] = ToWindow(g.w, g.h, x, y);
    ASSERT_TRUE(
        x_.Xdo({"mousemove", "--window", win_->IdText(), std::to_string(wx), std::to_string(wy)}));
    ASSERT_TRUE(x_.Xdo({"click", "1"}));
  }

  void Keys(std::vector<std::string> keys) {
    keys.insert(keys.begin(), "key");
    ASSERT_TRUE(x_.Xdo(keys));
  }

  std::string Stderr() const {
    std::ifstream in(dir_ / "stderr.txt");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  int Ends(int timeoutMs = kStepMs) {
    auto st = program_.Wait(timeoutMs);
    EXPECT_TRUE(st) << "the program did not end";
    return st.value_or(-1);
  }

  Xvfb x_;
  fs::path dir_;
  Child program_;
  std::unique_ptr<XWindow> win_;
};

TEST_F(Program, MainMenuShowsItsButtonsAndExitClickedEnds) {
  const Image menu = Reference("menu", kMouseStart);
  Start();
  ExpectShows(menu, "main menu", kStartMs);

  // The window's own pixels at the buttons' bands, through the 4:3 scaling.
  const Image win = win_->Grab();
  ASSERT_EQ(win.w, 640);
  ASSERT_EQ(win.h, 480);
  const struct {
    int x, dy;
    uint32_t colour;
    const char* part;
  } parts[] = {
      {222, 0, 0xFFFFFF, "highlight, left end"},
      {300, 2, 0xFFFFFF, "highlight"},
      {227, 30, 0x555555, "shadow, left end"},
      {300, 28, 0x555555, "shadow"},
      {228, 5, 0xAAAAAA, "face, left of the label"},
      {365, 20, 0xAAAAAA, "face, right of it"},
      {100, 15, 0xAAAAAA, "background"},
      {500, 15, 0xAAAAAA, "background"},
  };
  for (int y1 : {62, 118, 174, 230})
    for (auto p : parts) {
      auto [wx, wy] = ToWindow(win.w, win.h, p.x, y1 + p.dy);
      EXPECT_EQ(win.At(wx, wy), p.colour) << p.part << " of the button at y " << y1;
    }

  // The driver's reset put the real pointer in the middle of the screen.
  EXPECT_EQ(win_->Pointer(), ToWindow(640, 480, 320, 175));

  ClickAt(296, 243);  // Exit
  EXPECT_EQ(Ends(), 0) << Stderr();
}

TEST_F(Program, KeyboardModeEndsWithXAndFullScreenIsAltEnter) {
  const Image menu = Reference("menu", kKeysStart, {"-M"});
  Start({"-M"});
  // Keys go to the window under the pointer when no window manager gives the focus.
  ASSERT_TRUE(x_.Xdo({"mousemove", "--window", win_->IdText(), "100", "100"}));
  ExpectShows(menu, "main menu", kStartMs);

  Keys({"alt+Return"});
  ASSERT_TRUE(win_->WaitSize(1600, 900, kStepMs));
  ExpectShows(menu, "main menu on the full screen");
  Keys({"alt+Return"});
  ASSERT_TRUE(win_->WaitSize(640, 480, kStepMs));
  ExpectShows(menu, "main menu back in its window");

  Keys({"F1", "Escape", "Return", "ctrl+c", "Up"});  // none of them is a hotkey
  ExpectShows(menu, "main menu after keys that choose nothing");
  Keys({"x"});
  EXPECT_EQ(Ends(), 0) << Stderr();
}

TEST_F(Program, AltEnterInAFormTypesNothing) {
  const std::string toForm = kKeysStart + "key D\nkey 1\n" + Pad("mouse 0 0 0");
  const Image form = Reference("form", toForm, {"-M"});
  const Image typed = Reference("typed", toForm + "type ab\n" + Pad("mouse 0 0 0", 3), {"-M"});
  Start({"-M"});
  ASSERT_TRUE(x_.Xdo({"mousemove", "--window", win_->IdText(), "100", "100"}));
  ExpectShows(Reference("menu", kKeysStart, {"-M"}), "main menu", kStartMs);
  Keys({"D", "1"});
  ExpectShows(form, "the decryption form");

  // Enter would answer the question with nothing and ask the next one.
  Keys({"alt+Return", "a"});
  ASSERT_TRUE(win_->WaitSize(1600, 900, kStepMs));
  Keys({"alt+KP_Enter", "b"});
  ASSERT_TRUE(win_->WaitSize(640, 480, kStepMs));
  ExpectShows(typed, "the answer typed so far");

  win_->AskToClose();
  EXPECT_EQ(Ends(), 0) << Stderr();
}

TEST_F(Program, DecryptionFormReachedWithRealClicks) {
  const std::string toMenu = kMouseStart + "click 296 130\n" + Pad("mouse 296 130 0");
  const std::string toForm = toMenu + "click 152 80\n" + Pad("mouse 152 80 0");
  const Image submenu = Reference("submenu", toMenu);
  const Image form = Reference("form", toForm);
  const Image answered = Reference(
      "answered", toForm + "line secret.pgp\n" + Pad("mouse 152 80 0", 3) + "key Enter\n" +
                      Pad("mouse 152 80 0", 3) + "key Enter\n" + Pad("mouse 152 80 0"));
  Start();
  ExpectShows(Reference("menu", kMouseStart), "main menu", kStartMs);

  ClickAt(296, 130);  // Decryption
  ExpectShows(submenu, "the Decryption menu");
  ClickAt(152, 80);  // button 1
  ExpectShows(form, "the decryption form");

  ASSERT_TRUE(x_.Xdo({"type", "secret.pgp"}));
  Keys({"Return", "Return", "Return"});
  ExpectShows(answered, "the form answered and its command run");

  win_->AskToClose();
  EXPECT_EQ(Ends(), 0) << Stderr();
}

TEST_F(Program, BreakKeysStopTheProgram) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> before;  // keys that lead to the place
    std::string breakKey;             // as xdotool names it
    std::string script;               // the same for the headless reference
  } cases[] = {
      {{"-M"}, {}, "ctrl+Pause", kKeysStart + "key Ctrl+Break\n"},
      {{"-M"},
       {"D", "1"},
       "ctrl+c",
       kKeysStart + "key D\nkey 1\n" + Pad("mouse 0 0 0") + "key Ctrl+C\n"},
      {{}, {}, "ctrl+Scroll_Lock", kMouseStart + "key Ctrl+Break\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.breakKey);
    const Image stopped = Reference("stopped", c.script, c.args);
    Start(c.args);
    ASSERT_TRUE(x_.Xdo({"mousemove", "--window", win_->IdText(), "320", "240"}));
    ExpectShows(Reference("start", c.args.empty() ? kMouseStart : kKeysStart, c.args), "main menu",
                kStartMs);
    if (!c.before.empty()) Keys(c.before);
    Keys({c.breakKey});
    ExpectShows(stopped, "the stop's message");
    // Keys typed during the stop's short pause are emptied away: press until one is taken.
    std::optional<int> status;
    for (int i = 0; i < 25 && !status; ++i) {
      Keys({"space"});
      status = program_.Wait(200);
    }
    EXPECT_EQ(status.value_or(-1), 1);
    EXPECT_NE(Stderr().find("*Break*"), std::string::npos) << Stderr();
    program_.Kill();
  }
}

TEST_F(Program, ClosingTheWindowEndsTheProgramAsExitDoes) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> keys;
    std::string script;
  } cases[] = {
      {{}, {}, kMouseStart},
      {{"-M"}, {"D", "1", "a"}, kKeysStart + "key D\nkey 1\n" + Pad("mouse 0 0 0") + "key a\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "mouse mode, main menu" : "keyboard mode, in a form");
    const Image at = Reference(
        "at", c.script + Pad(c.args.empty() ? "mouse 320 175 0" : "mouse 0 0 0", 3), c.args);
    Start(c.args);
    ASSERT_TRUE(x_.Xdo({"mousemove", "--window", win_->IdText(), "320", "240"}));
    if (!c.keys.empty()) {
      ExpectShows(Reference("start", kKeysStart, c.args), "main menu", kStartMs);
      Keys(c.keys);
    }
    ExpectShows(at, "before closing", kStartMs);
    win_->AskToClose();
    EXPECT_EQ(Ends(), 0) << Stderr();
    EXPECT_EQ(Stderr(), "");
  }
}

TEST(ProgramWithoutDisplay, AnUnopenableDisplayIsReported) {
  // A display number nobody serves.
  int n = 4000;
  while (fs::exists("/tmp/.X11-unix/X" + std::to_string(n))) ++n;
  const std::string display = ":" + std::to_string(n);
  const fs::path err =
      fs::temp_directory_path() / ("cipherdesk-nodisplay-" + std::to_string(getpid()));
  Child c;
  ASSERT_TRUE(c.Start({CIPHERDESK_BINARY},
                      {"DISPLAY=" + display, "CIPHERDESK_DISPLAY=window", "SDL_VIDEODRIVER=x11",
                       "WAYLAND_DISPLAY=", "LSAN_OPTIONS=" CIPHERDESK_LSAN_OPTIONS},
                      {}, "/dev/null", err.string()));
  auto status = c.Wait(kStepMs);
  std::ifstream in(err);
  std::stringstream ss;
  ss << in.rdbuf();
  fs::remove(err);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 1);
  const std::string text = ss.str();
  EXPECT_NE(text.find("cipherdesk: cannot open a window"), std::string::npos) << text;
  EXPECT_NE(text.find("DISPLAY=" + display), std::string::npos) << text;
  // SDL's own reason follows the colon.
  EXPECT_NE(text.find("x11"), std::string::npos) << text;
}

}  // namespace
