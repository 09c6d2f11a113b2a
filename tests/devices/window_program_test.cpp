// The built program in a window on a private X server, driven by real pointer moves, clicks and
// keys from xdotool. What the window shows is compared with the headless device's screenshot of
// the same state, so both devices are held to one picture.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "machine/render.h"
#include "support/x_session.h"

namespace {

namespace fs = std::filesystem;
using namespace cd::xtest;

constexpr int kStartMs = 20000;  // the title screen and the mouse search take about 5 s
constexpr int kStepMs = 10000;

// Whether a process is running (a zombie has ended, whoever may reap it).
bool Alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = all.rfind(')');
  return close != std::string::npos && close + 2 < all.size() && all[close + 2] != 'Z';
}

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
    // The stand-in tool answers to "pgp"; each run writes its arguments and process id here.
    const char* path = std::getenv("PATH");
    env_ = {"PATH=" CIPHERDESK_FAKE_BIN_DIR ":" + std::string(path ? path : "/usr/bin:/bin"),
            "COMSPEC=", "WAYLAND_DISPLAY=", "LSAN_OPTIONS=" CIPHERDESK_LSAN_OPTIONS};
  }

  std::vector<std::string> Env(std::vector<std::string> more) const {
    std::vector<std::string> env = env_;
    env.insert(env.end(), more.begin(), more.end());
    return env;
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
    std::ofstream(scriptPath) << script << "shot " << name << ".png\ntext " << name << ".dump\n";
    std::vector<std::string> argv{CIPHERDESK_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    Child c;
    const bool started =
        c.Start(argv,
                Env({"CIPHERDESK_DISPLAY=headless", "CIPHERDESK_SCRIPT=" + scriptPath.string(),
                     "DISPLAY=", "FAKE_PGP_ARGS=" + (dir_ / "reference-args").string(),
                     "FAKE_PGP_PID=" + (dir_ / "reference-pid").string()}),
                dir_.string());
    EXPECT_TRUE(started);
    auto status = c.Wait(kStepMs);
    EXPECT_EQ(status.value_or(-1), 3) << "the reference script " << name << " did not run out";
    Image img = ReadPng((dir_ / (name + ".png")).string());
    EXPECT_EQ(img.w, 640) << name;
    return img;
  }

  void Start(std::vector<std::string> args = {}) {
    std::vector<std::string> argv{CIPHERDESK_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    const bool started = program_.Start(
        argv,
        Env({x_.Env(), "CIPHERDESK_DISPLAY=window", "FAKE_PGP_ARGS=" + (dir_ / "args").string(),
             "FAKE_PGP_PID=" + (dir_ / "pid").string()}),
        dir_.string(), "/dev/null", (dir_ / "stderr.txt").string());
    ASSERT_TRUE(started);
    auto w = XWindow::Find(x_.Dpy(), "cipherdesk", kStepMs);
    ASSERT_TRUE(w) << "no window appeared";
    win_ = std::make_unique<XWindow>(*w);
  }

  void ExpectShows(const Image& want, const std::string& what, int timeoutMs = kStepMs) {
    std::string diff;
    const bool shown = win_->WaitScreen(want, timeoutMs, &diff);
    EXPECT_TRUE(shown) << what << ": " << diff;
    // CIPHERDESK_WINDOW_SHOTS=DIR keeps both pictures of a mismatch for a look.
    const char* keep = std::getenv("CIPHERDESK_WINDOW_SHOTS");
    if (!shown && keep && *keep) {
      static int n = 0;
      const std::string base =
          std::string(keep) + "/" + std::to_string(getpid()) + "-" + std::to_string(++n);
      cd::WritePng((base + "-window.png").c_str(), win_->Screen().px, 640, 350);
      cd::WritePng((base + "-wanted.png").c_str(), want.px, 640, 350);
    }
  }

  // Moves the real pointer over screen pixel (x, y) and clicks the left button there.
  void ClickAt(int x, int y) {
    Rect g = win_->Geometry();
    auto [wx, wy] = ToWindow(g.w, g.h, x, y);
    ASSERT_TRUE(
        x_.Xdo({"mousemove", "--window", win_->IdText(), std::to_string(wx), std::to_string(wy)}));
    ASSERT_TRUE(x_.Xdo({"click", "1"}));
  }

  // The same with a person's timing: the button held down for 150 ms, long enough for the next
  // menu to be drawn and to poll while it is still down.
  void HoldClickAt(int x, int y) {
    Rect g = win_->Geometry();
    auto [wx, wy] = ToWindow(g.w, g.h, x, y);
    ASSERT_TRUE(
        x_.Xdo({"mousemove", "--window", win_->IdText(), std::to_string(wx), std::to_string(wy)}));
    ASSERT_TRUE(x_.Xdo({"mousedown", "1"}));
    SleepMs(150);
    ASSERT_TRUE(x_.Xdo({"mouseup", "1"}));
  }

  void Keys(std::vector<std::string> keys) {
    keys.insert(keys.begin(), "key");
    ASSERT_TRUE(x_.Xdo(keys));
  }

  std::string File(const std::string& name) const {
    std::ifstream in(dir_ / name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string Stderr() const { return File("stderr.txt"); }

  // Waits until the file `name` holds `want`; what it holds in the end.
  std::string WaitFile(const std::string& name, const std::string& want) const {
    const int64_t end = NowMs() + kStepMs;
    std::string got;
    while ((got = File(name)) != want && NowMs() < end) SleepMs(20);
    return got;
  }

  int Ends(int timeoutMs = kStepMs) {
    auto st = program_.Wait(timeoutMs);
    EXPECT_TRUE(st) << "the program did not end";
    return st.value_or(-1);
  }

  Xvfb x_;
  fs::path dir_;
  std::vector<std::string> env_;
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

// Clicks held as long as a person holds them choose one button each: the press that chose a
// menu is still down when the next menu polls, with the pointer over one of its buttons (the
// reset after a back button puts it in the middle of the screen).
TEST_F(Program, ClicksOfAPersonsLengthChooseOneButtonEach) {
  const struct Step {
    int x, y;  // where the click is held
    int afterX,
        afterY;  // where the pointer is then: the click's place, or the middle after a reset
    const char* shows;
  } routes[][5] = {
      {{296, 130, 296, 130, "the Decryption menu"},
       {52, 35, 320, 175, "the main menu again"},
       {0, 0, 0, 0, nullptr}},
      {{296, 180, 296, 180, "the Key Management menu"},
       {296, 75, 296, 75, "the Keyring Manipulation menu"},
       {60, 35, 320, 175, "the Key Management menu again"},
       {52, 35, 320, 175, "the main menu again"},
       {0, 0, 0, 0, nullptr}},
  };
  for (const auto& route : routes) {
    SCOPED_TRACE(route[0].shows);
    Start();
    std::string script = kMouseStart;
    ExpectShows(Reference("menu", script), "main menu", kStartMs);
    int n = 0;
    for (const Step* step = route; step->shows; ++step) {
      script +=
          "click " + std::to_string(step->x) + " " + std::to_string(step->y) + "\n" +
          Pad("mouse " + std::to_string(step->afterX) + " " + std::to_string(step->afterY) + " 0");
      const Image want = Reference("step" + std::to_string(++n), script);
      HoldClickAt(step->x, step->y);
      ExpectShows(want, step->shows);
    }
    HoldClickAt(296, 243);  // Exit
    EXPECT_EQ(Ends(), 0) << Stderr();
    program_.Kill();
  }
}

// A double click as a person makes it (xdotool's two clicks 90 ms apart) on Key Management opens
// that menu only, not the button the new menu has under the pointer; a click after the
// double-click time chooses again.
TEST_F(Program, ADoubleClickOpensOneMenu) {
  std::string script = kMouseStart;
  const Image menu = Reference("menu", script);
  script += "click 296 189\n" + Pad("mouse 296 189 0");
  const Image keys = Reference("keys", script);
  script += "click 296 189\n" + Pad("mouse 296 189 0");
  const Image verification = Reference("verification", script);
  Start();
  ExpectShows(menu, "main menu", kStartMs);
  Rect g = win_->Geometry();
  auto [wx, wy] = ToWindow(g.w, g.h, 296, 189);
  ASSERT_TRUE(
      x_.Xdo({"mousemove", "--window", win_->IdText(), std::to_string(wx), std::to_string(wy)}));
  ASSERT_TRUE(x_.Xdo({"click", "--repeat", "2", "--delay", "90", "1"}));
  ExpectShows(keys, "the Key Management menu");
  SleepMs(600);
  ExpectShows(keys, "still the Key Management menu", 0);
  ASSERT_TRUE(x_.Xdo({"click", "1"}));
  ExpectShows(verification, "Key Verification and Security, from a click of its own");
  ClickAt(576, 35);  // Exit
  EXPECT_EQ(Ends(), 0) << Stderr();
}

TEST_F(Program, KeyboardModeEndsWithXAndFullScreenIsAltEnter) {
  const Image menu = Reference("menu", kKeysStart, {"-M"});
  Start({"-M"});
  // The pointer over the window, where a user would have it.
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

// The editing keys, Tab and Up as the window's keyboard gives them: the same screens as the
// headless device's, typing mark included, and the line the tool gets.
TEST_F(Program, AnswersAreEditedCompletedAndRecalledInTheWindow) {
  std::ofstream(dir_ / "secret.pgp") << "x";
  std::string script = kKeysStart + "key D\nkey 1\n" + Pad("mouse 0 0 0");
  const Image form = Reference("form", script, {"-M"});
  script += "type my notex\nkey Left\nkey Left\ntype Z\nkey Home\ntype Q\n" + Pad("mouse 0 0 0", 3);
  const Image edited = Reference("edited", script, {"-M"});
  script += "key Ctrl+E\nkey Ctrl+U\ntype sec\nkey Tab\n" + Pad("mouse 0 0 0", 3);
  const Image completed = Reference("completed", script, {"-M"});
  script += "key Enter\nkey Enter\nkey Up\n" + Pad("mouse 0 0 0", 3);
  const Image recalled = Reference("recalled", script, {"-M"});
  fs::remove(dir_ / "reference-args");

  Start({"-M"});
  ASSERT_TRUE(x_.Xdo({"mousemove", "--window", win_->IdText(), "100", "100"}));
  ExpectShows(Reference("menu", kKeysStart, {"-M"}), "main menu", kStartMs);
  Keys({"D", "1"});
  ExpectShows(form, "the decryption form");
  ASSERT_TRUE(x_.Xdo({"type", "--", "my notex"}));
  Keys({"Left", "Left", "Z", "Home", "Q"});
  ExpectShows(edited, "the answer edited where the mark was");
  Keys({"ctrl+e", "ctrl+u"});
  ASSERT_TRUE(x_.Xdo({"type", "--", "sec"}));
  Keys({"Tab"});
  ExpectShows(completed, "the file name completed");
  Keys({"Return", "Return", "Up"});
  ExpectShows(recalled, "the file name recalled as the output's name");
  Keys({"Return"});
  EXPECT_EQ(WaitFile("args", "secret.pgp\n-o\nsecret.pgp\n--\n"),
            "secret.pgp\n-o\nsecret.pgp\n--\n");
  win_->AskToClose();
  EXPECT_EQ(Ends(), 0) << Stderr();
}

// The chooser with the window's keys: the same screens as the headless device's, the highlight
// moved by Down and PgDn, and Esc giving back the form as it was.
TEST_F(Program, TheChooserInTheWindow) {
  // (The references' scripts and pictures are written beside them: none starts with "zo".)
  for (const char* f : {"zoo.txt", "zoom.txt", "zone.txt"}) std::ofstream(dir_ / f) << "x";
  std::string script = kKeysStart + "key D\nkey 1\n" + Pad("mouse 0 0 0");
  script += "type zo\n" + Pad("mouse 0 0 0", 3);
  const Image typed = Reference("typed", script, {"-M"});
  const Image open =
      Reference("open", script + "key Tab\nkey Tab\nkey Down\n" + Pad("mouse 0 0 0", 3), {"-M"});
  const Image last =
      Reference("last", script + "key Tab\nkey Tab\nkey PgDn\n" + Pad("mouse 0 0 0", 3), {"-M"});
  EXPECT_FALSE(open == typed);
  EXPECT_FALSE(last == open);

  Start({"-M"});
  ASSERT_TRUE(x_.Xdo({"mousemove", "--window", win_->IdText(), "100", "100"}));
  ExpectShows(Reference("menu", kKeysStart, {"-M"}), "main menu", kStartMs);
  Keys({"D", "1"});
  ASSERT_TRUE(x_.Xdo({"type", "--", "zo"}));
  ExpectShows(typed, "the answer typed");
  Keys({"Tab", "Tab", "Down"});
  ExpectShows(open, "the chooser, its second name highlighted");
  Keys({"Escape"});
  ExpectShows(typed, "the form as it was");
  Keys({"Tab", "Tab", "Next"});
  ExpectShows(last, "the chooser, its last name highlighted");
  win_->AskToClose();
  EXPECT_EQ(Ends(), 0) << Stderr();
}

// Text copied in another program reaches the answer through the X clipboard: Shift+Insert in
// one answer, Ctrl+V in another, each with its line end and control characters dropped.
TEST_F(Program, ShiftInsertAndCtrlVPasteTheClipboardIntoTheAnswer) {
  if (!OnPath("xclip")) GTEST_SKIP() << "needs xclip";
  std::string script = kKeysStart + "key D\nkey 1\n" + Pad("mouse 0 0 0");
  const Image form = Reference("form", script, {"-M"});
  script += "type secret.pgp\n" + Pad("mouse 0 0 0", 3);
  const Image first = Reference("first", script, {"-M"});
  script += "key Enter\nkey Enter\ntype plain.txt\n" + Pad("mouse 0 0 0", 3);
  const Image second = Reference("second", script, {"-M"});
  fs::remove(dir_ / "reference-args");

  // xclip owns the clipboard as a desktop program would, until the next copy replaces it.
  Child owner;
  const auto copy = [&](const std::string& text) {
    const Atom clipboard = XInternAtom(x_.Dpy(), "CLIPBOARD", False);
    std::ofstream(dir_ / "clip") << text;
    // The old owner gone, the clipboard is empty until the new one takes it (the server may
    // give the new xclip the same window id, so only the empty moment tells them apart).
    owner.Kill();
    const auto waitOwner = [&](bool owned) {
      const int64_t end = NowMs() + kStepMs;
      while ((XGetSelectionOwner(x_.Dpy(), clipboard) != None) != owned && NowMs() < end)
        SleepMs(10);
      return (XGetSelectionOwner(x_.Dpy(), clipboard) != None) == owned;
    };
    ASSERT_TRUE(waitOwner(false));
    ASSERT_TRUE(
        owner.Start({"xclip", "-quiet", "-selection", "clipboard", "-i", (dir_ / "clip").string()},
                    {x_.Env()}));
    ASSERT_TRUE(waitOwner(true)) << "xclip did not take the clipboard";
  };

  Start({"-M"});
  ASSERT_TRUE(x_.Xdo({"mousemove", "--window", win_->IdText(), "100", "100"}));
  ExpectShows(Reference("menu", kKeysStart, {"-M"}), "main menu", kStartMs);
  Keys({"D", "1"});
  ExpectShows(form, "the decryption form");
  copy("se\tcret\x01.pgp\r\n");
  Keys({"shift+Insert"});
  ExpectShows(first, "the file name pasted with Shift+Insert");
  Keys({"Return", "Return"});
  copy("plain\x1b.txt\n");
  Keys({"ctrl+v"});
  ExpectShows(second, "the output name pasted with Ctrl+V");
  Keys({"Return"});
  EXPECT_EQ(WaitFile("args", "secret.pgp\n-o\nplain.txt\n--\n"), "secret.pgp\n-o\nplain.txt\n--\n");
  owner.Kill();
  win_->AskToClose();
  EXPECT_EQ(Ends(), 0) << Stderr();
}

// Ten megabytes of copied text pasted into an answer fill it at once with its first characters,
// line ends dropped; one bell says the rest was dropped, and nothing of it is left to be typed:
// what is typed next is the answer the tool gets.
TEST_F(Program, ATenMegabyteClipboardFillsTheAnswerAndLeavesNothingBehind) {
  if (!OnPath("xclip")) GTEST_SKIP() << "needs xclip";
  const std::string line = "the quick brown fox jumps\r\n";
  std::string copied, shown;
  while (copied.size() < (size_t(10) << 20)) copied += line;
  for (char c : copied)
    if (c != '\r' && c != '\n' && shown.size() < 255) shown += c;  // an answer's 255 characters
  std::string script = kKeysStart + "key D\nkey 1\n" + Pad("mouse 0 0 0");
  const Image form = Reference("form", script, {"-M"});
  const Image full =
      Reference("full", script + "type " + shown + "\n" + Pad("mouse 0 0 0", 3), {"-M"});
  fs::remove(dir_ / "reference-args");

  SelectionOwner clipboard(x_, "clipboard");
  ASSERT_TRUE(clipboard.Take(copied));
  Start({"-M"});
  ASSERT_TRUE(x_.Xdo({"mousemove", "--window", win_->IdText(), "100", "100"}));
  ExpectShows(Reference("menu", kKeysStart, {"-M"}), "main menu", kStartMs);
  Keys({"D", "1"});
  ExpectShows(form, "the decryption form");
  BellCounter bells(x_.Dpy());
  ASSERT_TRUE(bells.Ok());
  bells.Take();
  Keys({"shift+Insert"});
  ExpectShows(full, "the answer filled with the start of the clipboard");
  EXPECT_EQ(bells.Take(), 1) << "one bell for the rest, dropped";
  Keys({"Escape"});
  ASSERT_TRUE(x_.Xdo({"type", "--", "secret.pgp"}));
  Keys({"Return", "Return", "Return"});
  EXPECT_EQ(WaitFile("args", "secret.pgp\n--\n"), "secret.pgp\n--\n");
  win_->AskToClose();
  EXPECT_EQ(Ends(), 0) << Stderr();
}

// The middle button pastes the primary selection (what was last selected anywhere on the
// display) into the answer, not the clipboard, through the same filter as every paste.
TEST_F(Program, TheMiddleButtonPastesThePrimarySelectionIntoTheAnswer) {
  if (!OnPath("xclip")) GTEST_SKIP() << "needs xclip";
  std::string script = kKeysStart + "key D\nkey 1\n" + Pad("mouse 0 0 0");
  const Image form = Reference("form", script, {"-M"});
  const Image pasted =
      Reference("pasted", script + "type secret.pgp\n" + Pad("mouse 0 0 0", 3), {"-M"});
  fs::remove(dir_ / "reference-args");

  SelectionOwner primary(x_, "primary"), clipboard(x_, "clipboard");
  ASSERT_TRUE(primary.Take("se\tcret.pgp\r\n"));
  ASSERT_TRUE(clipboard.Take("not this one"));
  Start({"-M"});
  ASSERT_TRUE(x_.Xdo({"mousemove", "--window", win_->IdText(), "100", "100"}));
  ExpectShows(Reference("menu", kKeysStart, {"-M"}), "main menu", kStartMs);
  Keys({"D", "1"});
  ExpectShows(form, "the decryption form");
  ASSERT_TRUE(x_.Xdo({"click", "2"}));
  ExpectShows(pasted, "the primary selection pasted by the middle button");
  Keys({"Return", "Return", "Return"});
  EXPECT_EQ(WaitFile("args", "secret.pgp\n--\n"), "secret.pgp\n--\n");
  win_->AskToClose();
  EXPECT_EQ(Ends(), 0) << Stderr();
}

const char kKeyBlock[] =
    "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nmDMEZQAAABYJKwYBBAHaRw8BAQdA\n=abcd\n"
    "-----END PGP PUBLIC KEY BLOCK-----\n";

// Ctrl+V of a key block copied in a desktop program: the Add key form's command line names a
// private file that holds the block, and the file is gone once the run has ended.
TEST_F(Program, CtrlVOfAKeyBlockAddsItFromAPrivateFile) {
  if (!OnPath("xclip")) GTEST_SKIP() << "needs xclip";
  const Image form =
      Reference("form", kKeysStart + "key k\nkey k\nkey 2\n" + Pad("mouse 0 0 0"), {"-M"});
  std::ofstream(dir_ / "witness.sh") << "#!/bin/sh\nset -- $2\ncp \"$3\" seen.asc\n"
                                        "echo \"$3\" > named.new\nmv named.new named\n";
  fs::permissions(dir_ / "witness.sh", fs::perms::owner_all);
  fs::create_directories(dir_ / "tmp");
  env_.push_back("COMSPEC=" + (dir_ / "witness.sh").string());
  env_.push_back("TMPDIR=" + (dir_ / "tmp").string());
  SelectionOwner clipboard(x_, "clipboard");
  ASSERT_TRUE(clipboard.Take(std::string("Here is my key:\r\n") + kKeyBlock));
  Start({"-M"});
  ASSERT_TRUE(x_.Xdo({"mousemove", "--window", win_->IdText(), "100", "100"}));
  ExpectShows(Reference("menu", kKeysStart, {"-M"}), "main menu", kStartMs);
  Keys({"k", "k", "2"});
  ExpectShows(form, "the Add key form");
  Keys({"ctrl+v"});
  const int64_t end = NowMs() + kStepMs;
  while (File("named").empty() && NowMs() < end) SleepMs(20);
  std::string named = File("named");
  ASSERT_FALSE(named.empty()) << Stderr();
  named.pop_back();
  EXPECT_EQ(named.rfind((dir_ / "tmp" / "cipherdesk-paste.").string(), 0), 0u) << named;
  EXPECT_EQ(File("seen.asc"), kKeyBlock);
  Keys({"space"});
  win_->AskToClose();
  EXPECT_EQ(Ends(), 0) << Stderr();
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

// C at the end of a run that wrote an armored key puts it on the clipboard through SDL, which
// another program (xclip) then reads while the shell waits.
TEST_F(Program, CCopiesTheArmoredKeyToTheClipboard) {
  if (!OnPath("xclip")) GTEST_SKIP() << "needs xclip";
  std::ofstream(dir_ / "extract.sh") << "#!/bin/sh\nprintf '%s' \"$KEY\" > alice-key.asc\n";
  fs::permissions(dir_ / "extract.sh", fs::perms::owner_all);
  env_.push_back("COMSPEC=" + (dir_ / "extract.sh").string());
  env_.push_back(std::string("KEY=") + kKeyBlock);
  Start({"-M"});
  ASSERT_TRUE(x_.Xdo({"mousemove", "--window", win_->IdText(), "100", "100"}));
  ExpectShows(Reference("menu", kKeysStart, {"-M"}), "main menu", kStartMs);
  // The Copy key form: the user id, the file, the default keyring, armored for e-mail.
  const Image form =
      Reference("form", kKeysStart + "key k\nkey k\nkey 4\n" + Pad("mouse 0 0 0"), {"-M"});
  Keys({"k", "k", "4"});
  ExpectShows(form, "the Copy key form");
  ASSERT_TRUE(x_.Xdo({"type", "Alice\ralice-key.asc\r\ry\r"}));
  const auto clipboardText = [&] {
    Child out;
    if (!out.Start({"xclip", "-o", "-selection", "clipboard"}, {x_.Env()}, dir_.string(),
                   (dir_ / "clip-out").string()))
      return std::string();
    if (!out.Wait(2000)) out.Kill();
    return File("clip-out");
  };
  // C typed while the command may still run reaches the command; once the run has ended it
  // copies, and copying again changes nothing.
  std::string got;
  for (const int64_t end = NowMs() + kStepMs; got != kKeyBlock && NowMs() < end;) {
    Keys({"c"});
    SleepMs(100);
    got = clipboardText();
  }
  EXPECT_EQ(got, kKeyBlock) << Stderr();
  win_->AskToClose();
  EXPECT_EQ(Ends(), 0) << Stderr();
}

TEST_F(Program, DecryptionFormsByRealClicksRunTheToolWithTheirArguments) {
  const std::string clicked = Pad("mouse 152 80 0"), centred = Pad("mouse 320 175 0");
  std::string script = kMouseStart + "click 296 130\n" + Pad("mouse 296 130 0");
  const Image submenu = Reference("submenu", script);
  Start();
  ExpectShows(Reference("menu", kMouseStart), "main menu", kStartMs);
  ClickAt(296, 130);  // Decryption
  ExpectShows(submenu, "the Decryption menu");

  const struct {
    std::vector<std::string> answers;
    std::string args;  // what the tool is given, one argument a line
  } cases[] = {
      {{"secret.pgp", "", ""}, "secret.pgp\n--\n"},
      {{"secret.pgp", "y"}, "-m\nsecret.pgp\n--\n"},
      {{"my letter.pgp", "", "plain.txt"}, "my letter.pgp\n-o\nplain.txt\n--\n"},
  };
  std::string args;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string id = std::to_string(++n);
    script += "click 152 80\n" + clicked;
    const Image form = Reference("form" + id, script);
    for (const std::string& a : c.answers) script += "line " + a + "\n" + clicked;
    const Image ran = Reference("ran" + id, script);
    script += "key Space\n" + centred;
    const Image back = Reference("back" + id, script);

    ClickAt(152, 80);  // button 1
    ExpectShows(form, "the decryption form");
    for (const std::string& a : c.answers) {
      if (!a.empty()) {
        ASSERT_TRUE(x_.Xdo({"type", "--", a}));
      }
      Keys({"Return"});
    }
    args += c.args;
    EXPECT_EQ(WaitFile("args", args), args);
    ExpectShows(ran, "the tool's output and the prompt for a key");
    Keys({"space"});
    // Back in the menu, the driver reset puts the pointer in the middle again.
    ExpectShows(back, "the Decryption menu again");
  }
  ClickAt(576, 35);  // the menu's Exit
  EXPECT_EQ(Ends(), 0) << Stderr();
}

TEST_F(Program, KeysReachARunningCommandAndClosingHangsItUp) {
  const std::string toForm = kKeysStart + "key D\nkey 1\n" + Pad("mouse 0 0 0");
  const std::string asks = toForm + "line -kg\nkey Enter\nkey Enter\n";
  const Image answered =
      Reference("answered", asks + "tool Alice\n" + Pad("mouse 0 0 0", 3), {"-M"});
  // Where the tool's question stands, from the same run's text.
  const std::string dump = File("answered.dump");
  const size_t at = dump.find("Enter a user ID: ");
  ASSERT_NE(at, std::string::npos) << dump;
  const int row = int(at / 81), col = int(at % 81);

  Start({"-M"});
  ASSERT_TRUE(x_.Xdo({"mousemove", "--window", win_->IdText(), "100", "100"}));
  ExpectShows(Reference("menu", kKeysStart, {"-M"}), "main menu", kStartMs);
  Keys({"D", "1"});
  ExpectShows(Reference("form", toForm, {"-M"}), "the decryption form");
  ASSERT_TRUE(x_.Xdo({"type", "--", "-kg"}));
  Keys({"Return", "Return", "Return"});
  // The question on the window, cell by cell as in the reference, before anything is typed.
  const int64_t end = NowMs() + kStepMs;
  bool asked = false;
  while (!asked && NowMs() < end) {
    const Image now = win_->Screen();
    asked = true;
    for (int y = row * 14; y < row * 14 + 14 && asked; ++y)
      for (int x = col * 8; x < (col + 17) * 8 && asked; ++x)
        asked = now.At(x, y) == answered.At(x, y);
    if (!asked) SleepMs(20);
  }
  if (!asked) ExpectShows(answered, "the tool's question never showed; the whole screen", 0);
  ASSERT_TRUE(asked) << "the tool's question never showed";
  ASSERT_TRUE(x_.Xdo({"type", "--", "Alice"}));
  Keys({"Return"});
  ExpectShows(answered, "the tool's answer to what was typed");
  // The form passes a file name that starts with "-" as "./" and the name, never as a switch;
  // the stand-in holds its dialogue for either.
  EXPECT_EQ(File("args"), "./-kg\n--\n");

  // A second command that waits for ever, ended by closing the window.
  Keys({"space"});
  ExpectShows(Reference("submenu", kKeysStart + "key D\n" + Pad("mouse 0 0 0"), {"-M"}),
              "the Decryption menu again");
  fs::remove(dir_ / "pid");
  Keys({"1"});
  ExpectShows(Reference("form", toForm, {"-M"}), "the decryption form again");
  ASSERT_TRUE(x_.Xdo({"type", "--", "-wait"}));
  Keys({"Return", "Return", "Return"});
  std::string pidText;
  for (const int64_t until = NowMs() + kStepMs; NowMs() < until; SleepMs(20))
    if (!(pidText = File("pid")).empty() && pidText.back() == '\n') break;
  const pid_t tool = pid_t(std::atoi(pidText.c_str()));
  ASSERT_GT(tool, 0) << "the tool never started";
  EXPECT_TRUE(Alive(tool));
  win_->AskToClose();
  EXPECT_EQ(Ends(), 0) << Stderr();
  bool gone = false;
  for (const int64_t until = NowMs() + kStepMs; !gone && NowMs() < until; SleepMs(20))
    gone = !Alive(tool);
  EXPECT_TRUE(gone) << "the tool outlived the window";
}

// A command that asked for the mouse (button-event tracking, SGR) gets the window's clicks and
// wheel in cells of the run screen, and Ctrl+\ and Ctrl+Space as 0x1c and NUL.
TEST_F(Program, TheMouseAndControlKeysReachACommandThatAskedForThem) {
  const std::string toForm = kKeysStart + "key D\nkey 1\n" + Pad("mouse 0 0 0");
  env_.push_back("FAKE_PGP_MODES=1002,1006");
  env_.push_back("FAKE_PGP_RECORD=" + (dir_ / "record").string());
  Start({"-M"});
  ASSERT_TRUE(x_.Xdo({"mousemove", "--window", win_->IdText(), "100", "100"}));
  ExpectShows(Reference("menu", kKeysStart, {"-M"}), "main menu", kStartMs);
  Keys({"D", "1"});
  ExpectShows(Reference("form", toForm, {"-M"}), "the decryption form");
  ASSERT_TRUE(x_.Xdo({"type", "--", "-record"}));
  Keys({"Return", "Return", "Return"});
  for (const int64_t until = NowMs() + kStepMs; NowMs() < until && !fs::exists(dir_ / "record");)
    SleepMs(20);
  ASSERT_TRUE(fs::exists(dir_ / "record")) << "the tool never started recording";
  SleepMs(500);  // for its modes to reach the program before the mouse does
  // Cell (5, 3) of the run screen has its centre at pixel (36, 35).
  Rect g = win_->Geometry();
  auto [wx, wy] = ToWindow(g.w, g.h, 36, 35);
  ASSERT_TRUE(
      x_.Xdo({"mousemove", "--window", win_->IdText(), std::to_string(wx), std::to_string(wy)}));
  ASSERT_TRUE(x_.Xdo({"click", "1"}));
  ASSERT_TRUE(x_.Xdo({"click", "4"}));  // the wheel, away from the user
  // The middle button is the command's click, not a paste of the primary selection.
  SelectionOwner primary(x_, "primary");
  ASSERT_TRUE(primary.Take("pasted"));
  ASSERT_TRUE(x_.Xdo({"click", "2"}));
  Keys({"ctrl+backslash", "ctrl+space", "q"});
  const std::string want =
      std::string("\x1b[<0;5;3M\x1b[<0;5;3m\x1b[<64;5;3M\x1b[<1;5;3M\x1b[<1;5;3m\x1c\0", 48);
  for (const int64_t until = NowMs() + kStepMs; NowMs() < until && File("record") != want;)
    SleepMs(20);
  EXPECT_EQ(File("record"), want);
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

// An end signal in each state (the main menu, a form's question, a command running) ends the
// program the orderly way, by exit with 128 + the signal, taking a running command with it.
TEST_F(Program, AnEndSignalInEachStateEndsTheProgramOrderly) {
  const std::string toForm = kKeysStart + "key D\nkey 1\n" + Pad("mouse 0 0 0");
  const struct {
    const char* state;
    int signal;
    bool form, command;
  } cases[] = {
      {"main menu", SIGTERM, false, false},
      {"form question", SIGHUP, true, false},
      {"command running", SIGINT, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    fs::remove(dir_ / "pid");
    Start({"-M"});
    ASSERT_TRUE(x_.Xdo({"mousemove", "--window", win_->IdText(), "100", "100"}));
    ExpectShows(Reference("menu", kKeysStart, {"-M"}), "main menu", kStartMs);
    pid_t tool = -1;
    if (c.form) {
      Keys({"D", "1"});
      ExpectShows(Reference("form", toForm, {"-M"}), "the decryption form");
    }
    if (c.command) {
      ASSERT_TRUE(x_.Xdo({"type", "--", "-stubborn"}));
      Keys({"Return", "Return", "Return"});
      std::string pidText;
      for (const int64_t until = NowMs() + kStepMs; NowMs() < until; SleepMs(20))
        if (!(pidText = File("pid")).empty() && pidText.back() == '\n') break;
      tool = pid_t(std::atoi(pidText.c_str()));
      ASSERT_GT(tool, 0) << "the tool never started";
    }
    // The window display loads its module, and SDL with it.
    const std::string maps = File("/proc/" + std::to_string(program_.Pid()) + "/maps");
    EXPECT_NE(maps.find("cipherdesk-window.so"), std::string::npos);
    EXPECT_NE(maps.find("libSDL2"), std::string::npos);
    ASSERT_EQ(kill(program_.Pid(), c.signal), 0);
    EXPECT_EQ(Ends(), 128 + c.signal) << Stderr();
    EXPECT_TRUE(program_.Exited()) << "killed by the signal instead of ending by it";
    EXPECT_EQ(Stderr(), "");
    if (tool > 0) {
      bool gone = false;
      for (const int64_t until = NowMs() + kStepMs; !gone && NowMs() < until; SleepMs(20))
        gone = !Alive(tool);
      EXPECT_TRUE(gone) << "the tool outlived the program";
    }
  }
}

// The X server ending under the program, in a menu or while a command runs, ends it as any other
// loss of its display does: one line of its own, status 1, and no command left running.
TEST_F(Program, TheXServerGoingAwayEndsTheProgramWithALineOfItsOwn) {
  const std::string toForm = kKeysStart + "key D\nkey 1\n" + Pad("mouse 0 0 0");
  for (const bool command : {false, true}) {
    SCOPED_TRACE(command ? "a command running" : "the main menu");
    if (command) {
      std::string why;
      ASSERT_TRUE(x_.Start(1600, 900, &why)) << why;
    }
    fs::remove(dir_ / "pid");
    Start({"-M"});
    ASSERT_TRUE(x_.Xdo({"mousemove", "--window", win_->IdText(), "100", "100"}));
    ExpectShows(Reference("menu", kKeysStart, {"-M"}), "main menu", kStartMs);
    pid_t tool = -1;
    if (command) {
      Keys({"D", "1"});
      ExpectShows(Reference("form", toForm, {"-M"}), "the decryption form");
      ASSERT_TRUE(x_.Xdo({"type", "--", "-wait"}));
      Keys({"Return", "Return", "Return"});
      std::string pidText;
      for (const int64_t until = NowMs() + kStepMs; NowMs() < until; SleepMs(20))
        if (!(pidText = File("pid")).empty() && pidText.back() == '\n') break;
      tool = pid_t(std::atoi(pidText.c_str()));
      ASSERT_GT(tool, 0) << "the tool never started";
    }
    const std::string name = x_.Name();
    win_.reset();
    x_.Stop();
    EXPECT_EQ(Ends(), 1) << Stderr();
    EXPECT_TRUE(program_.Exited()) << "killed instead of ending";
    EXPECT_EQ(Stderr(), "cipherdesk: the window is gone: the X display " + name + " went away\n");
    if (tool > 0) {
      bool gone = false;
      for (const int64_t until = NowMs() + kStepMs; !gone && NowMs() < until; SleepMs(20))
        gone = !Alive(tool);
      EXPECT_TRUE(gone) << "the tool outlived the display";
    }
  }
}

// A display that is not there is named in one line, and nothing else is written: SDL is not
// let go on to Wayland when WAYLAND_DISPLAY is unset, nor to drivers that show nothing.
TEST(ProgramWithoutDisplay, TheDisplayThatCannotBeOpenedIsNamedInOneLine) {
  int n = 4000;
  while (fs::exists("/tmp/.X11-unix/X" + std::to_string(n))) ++n;
  const std::string display = ":" + std::to_string(n);
  const fs::path base =
      fs::temp_directory_path() / ("cipherdesk-named-" + std::to_string(getpid()));
  fs::create_directories(base);
  const std::string wayland = "wayland-cipherdesk-none";
  const struct {
    const char* what;
    std::vector<std::string> env;
    std::string says;
  } cases[] = {
      {"an X display only, no runtime folder",
       {"DISPLAY=" + display, "WAYLAND_DISPLAY=", "XDG_RUNTIME_DIR="},
       "the X display DISPLAY=" + display + " cannot be opened"},
      {"an X display and a Wayland one, neither there",
       {"DISPLAY=" + display, "WAYLAND_DISPLAY=" + wayland, "XDG_RUNTIME_DIR=" + base.string()},
       "neither the X display DISPLAY=" + display +
           " nor the Wayland display WAYLAND_DISPLAY=" + wayland + " can be opened"},
      {"a Wayland display only, without a runtime folder",
       {"DISPLAY=", "WAYLAND_DISPLAY=" + wayland, "XDG_RUNTIME_DIR="},
       "the Wayland display WAYLAND_DISPLAY=" + wayland + " cannot be opened"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> env{"CIPHERDESK_DISPLAY=window",
                                 "SDL_VIDEODRIVER=", "LSAN_OPTIONS=" CIPHERDESK_LSAN_OPTIONS};
    env.insert(env.end(), c.env.begin(), c.env.end());
    Child child;
    ASSERT_TRUE(child.Start({CIPHERDESK_BINARY}, env, {}, (base / "out").string(),
                            (base / "err").string()));
    auto status = child.Wait(kStepMs);
    ASSERT_TRUE(status) << "the program did not end";
    EXPECT_EQ(*status, 1);
    std::ifstream err(base / "err"), out(base / "out");
    std::stringstream e, o;
    e << err.rdbuf();
    o << out.rdbuf();
    EXPECT_EQ(e.str(), "cipherdesk: cannot open a window: " + c.says + "\n");
    EXPECT_EQ(o.str(), "");
  }
  fs::remove_all(base);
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

// Without a display server SDL would fall back to a driver that draws nowhere, and the program
// would wait unseen for ever; it ends at once instead, with one line, writing nothing else.
TEST(ProgramWithoutDisplay, NoDriverThatShowsAWindowEndsAtOnce) {
  const fs::path base =
      fs::temp_directory_path() / ("cipherdesk-unseen-" + std::to_string(getpid()));
  const struct {
    const char* what;
    std::vector<std::string> env;
    const char* says;
  } cases[] = {
      {"no display server at all", {}, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
      {"SDL told to draw off screen", {"SDL_VIDEODRIVER=offscreen"}, "'offscreen' shows no window"},
      {"SDL's dummy driver", {"SDL_VIDEODRIVER=dummy"}, "'dummy' shows no window"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> env{"CIPHERDESK_DISPLAY=window",
                                 "LSAN_OPTIONS=" CIPHERDESK_LSAN_OPTIONS};
    env.insert(env.end(), c.env.begin(), c.env.end());
    Child child;
    ASSERT_TRUE(
        child.Start({CIPHERDESK_BINARY}, env, {}, base.string() + ".out", base.string() + ".err"));
    auto status = child.Wait(kStepMs);
    if (!status) child.Kill();
    ASSERT_TRUE(status) << "the program did not end on its own within " << kStepMs << " ms";
    EXPECT_EQ(*status, 1);
    std::ifstream err(base.string() + ".err"), out(base.string() + ".out");
    std::stringstream e, o;
    e << err.rdbuf();
    o << out.rdbuf();
    const std::string text = e.str();
    EXPECT_EQ(text.rfind("cipherdesk: cannot open a window: ", 0), 0u) << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << "one line: " << text;
    EXPECT_EQ(o.str(), "") << "nothing written to standard output";
  }
  fs::remove(base.string() + ".out");
  fs::remove(base.string() + ".err");
}

}  // namespace
