// Start-up, the main menu and the shared submenu frame, driven by scripts.
#include <gtest/gtest.h>

#include "program/main_menu.h"
#include "support/harness.h"
#include "support/screens.h"
#include "support/text.h"

namespace cd {
namespace {

// Starts the whole shell; the script's first events go to the title and mode pauses.
test::Run Start(const std::string& script, bool mouse = true, std::vector<std::string> args = {}) {
  auto r = test::MakeRun(script, mouse, std::move(args));
  test::Until(r, [&] { RunShell(*r.shell); });
  return r;
}

const char* kPad = "mouse 0 0 0\n";  // an event that changes nothing

TEST(Startup, TitleThenMouseSearchThenMainMenu) {
  // The title pause takes the one event; the pauses after it run out of script at once, since
  // time is virtual.
  const std::string titleDump = testing::TempDir() + "startup_title.txt";
  auto title = Start("text " + titleDump + "\n");
  EXPECT_EQ(title.status, 3);
  EXPECT_REFERENCE_SCREEN("title", test::ReadFile(titleDump));
  EXPECT_REFERENCE_SCREEN("main_menu", title.Dump());
  EXPECT_EQ(title.machine->mouse().Level(), 0) << "pointer shown";
  EXPECT_EQ(title.shell->mouseOn, -1);
}

TEST(Startup, MinusMAnywhereInEitherCaseMeansKeyboard) {
  for (auto args : std::vector<std::vector<std::string>>{{"-M"}, {"-m"}, {"x-mx"}, {"a", "b-m"}}) {
    auto r = Start("", true, args);
    EXPECT_EQ(r.shell->mouseOn, 0) << args.back();
    EXPECT_EQ(r.machine->mouse().Level(), -1) << "no mouse call made";
  }
  auto r = Start("", true, {"-x"});
  EXPECT_NE(r.shell->mouseOn, 0);
}

TEST(Startup, KeyboardHotkeysAreLightBlue) {
  auto r = Start("", true, {"-M"});
  EXPECT_SCREEN("main_menu", r.Dump());
  // The cells with a pixel in light blue: one letter of each label, the "x" of Exit.
  EXPECT_REFERENCE_SCREEN("main_menu-hotkeys", test::ColourLayer(r.machine->screen(), 9));
}

TEST(Startup, MessagesOfTheModeChoice) {
  // The text event is applied at the one-second pause after each message.
  auto keyboard = test::MakeRun("mouse 0 0 0\nkey Ctrl+Break\n", true, {"-m"});
  test::Until(keyboard, [&] { RunShell(*keyboard.shell); });
  EXPECT_EQ(keyboard.Row(1).substr(0, 34), " Mouse disabled from command line.");

  auto none = test::MakeRun("mouse 0 0 0\nmouse 0 0 0\nkey Ctrl+Break\n", false);
  test::Until(none, [&] { RunShell(*none.shell); });
  EXPECT_EQ(none.Row(1).substr(0, 53), " Cannot open mouse, defaulting to keyboard operation.");
  EXPECT_EQ(none.shell->mouseOn, 0);

  auto search = test::MakeRun("mouse 0 0 0\nkey Ctrl+Break\n", true);
  test::Until(search, [&] { RunShell(*search.shell); });
  EXPECT_EQ(search.Row(1).substr(0, 24), " Searching for rodent...");
}

TEST(Startup, KeyDuringTitleIsReadByTheKeyboardMainMenu) {
  auto r = Start("key d\n" + std::string(kPad), true, {"-M"});
  EXPECT_SCREEN("decryption_menu", r.Dump());
  // In mouse mode the menu never reads the keyboard: the key stays buffered.
  auto m = Start("key d\n" + std::string(kPad));
  EXPECT_SCREEN("main_menu", m.Dump());
  EXPECT_EQ(m.machine->keyboard().size(), 1u);
}

enum class Opens { Nothing, Decryption, Exit };

TEST(MainMenu, HitCellsAtTheButtonEdges) {
  struct Case {
    int x, y, buttons;
    Opens opens;
  } cases[] = {
      {228, 116, 1, Opens::Decryption}, {364, 117, 1, Opens::Decryption},
      {300, 147, 1, Opens::Decryption}, {300, 148, 1, Opens::Nothing},
      {300, 115, 1, Opens::Nothing},    {227, 130, 1, Opens::Nothing},
      {365, 130, 1, Opens::Nothing},    {300, 130, 3, Opens::Nothing},
      {300, 130, 2, Opens::Nothing},    {300, 228, 1, Opens::Exit},
      {300, 259, 1, Opens::Exit},       {300, 260, 1, Opens::Nothing},
      {222, 240, 1, Opens::Nothing},
  };
  for (const Case& c : cases) {
    std::string script = std::string(kPad) + kPad + "mouse " + std::to_string(c.x) + " " +
                         std::to_string(c.y) + " " + std::to_string(c.buttons) + "\n";
    auto r = Start(script);
    const bool decryption = test::IsScreen("decryption_menu", r.Dump());
    EXPECT_EQ(decryption, c.opens == Opens::Decryption) << c.x << "," << c.y;
    if (c.opens == Opens::Nothing) {
      EXPECT_SCREEN("main_menu", r.Dump()) << c.x << "," << c.y;
    }
    EXPECT_EQ(r.status, c.opens == Opens::Exit ? 0 : 3) << c.x << "," << c.y;
  }
}

TEST(MainMenu, HoldingTheButtonWhileMovingOntoExitActs) {
  auto r = Start(std::string(kPad) + kPad + "mouse 100 240 1\nmouse 300 240 1\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.machine->screen().Palette()[0], 0) << "ends in 7 on 0";
  EXPECT_EQ(r.Row(1), std::string(80, ' '));
}

// A press that chose a menu is still down when the next menu polls: the caller's reset puts the
// pointer in the middle of the screen (on Key Management in the main menu, on the third wide
// button in the Key Management menu), and a menu opened from the main menu's Key Management
// finds its own third button under the pointer. Until released, that press chooses nothing.
TEST(MainMenu, APressHeldIntoTheNextMenuChoosesNothingUntilReleased) {
  const std::string start = std::string(kPad) + kPad;
  const std::string toDecryption = start + "click 296 130\n";
  const std::string toKeyring = start + "click 296 180\nclick 296 75\n";
  struct Case {
    const char* what;
    std::string script;
    const char* screen;  // shown afterwards
    int status;
  } cases[] = {
      {"Main Menu held through the reset, then released",
       toDecryption + "mouse 52 35 1\nbuttons 1\nbuttons 1\nbuttons 0\n", "main_menu", 3},
      {"released, then pressed in the middle and held into the Key Management menu",
       toDecryption + "mouse 52 35 1\nbuttons 1\nbuttons 0\nbuttons 1\nbuttons 1\n",
       "key_management_menu", 3},
      {"Key Management held through the reset", toKeyring + "mouse 60 35 1\nbuttons 1\nbuttons 1\n",
       "key_management_menu", 3},
      {"released, then a new press dragged onto Key Verification",
       toKeyring + "mouse 60 35 1\nbuttons 0\nmouse 100 190 1\nmouse 300 190 1\n",
       "key_verification_menu", 3},
      {"each button on its own: the right one pressed anew reads, the left one once released",
       toDecryption + "mouse 52 35 1\nbuttons 3\nmouse 300 240 3\nmouse 300 240 2\n" +
           "mouse 300 240 3\nmouse 300 240 1\n",
       "blank", 0},
  };
  for (const Case& c : cases) {
    auto r = Start(c.script);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_SCREEN(c.screen, r.Dump()) << c.what;
  }
}

TEST(MainMenu, KeyboardExitWithEitherCase) {
  for (const char* key : {"x", "X"}) {
    auto r = Start(std::string(kPad) + kPad + "key " + key + "\n", true, {"-M"});
    EXPECT_EQ(r.status, 0) << key;
    EXPECT_EQ(r.machine->screen().Foreground(), 7);
  }
  auto other = Start(std::string(kPad) + kPad + "key F1\nkey q\n", true, {"-M"});
  EXPECT_EQ(other.status, 3);
}

TEST(Submenu, BackAndExitInBothModes) {
  // Keyboard: "m" clears and returns, so the main menu is drawn again.
  auto back = Start(std::string(kPad) + kPad + "key d\nkey m\n", true, {"-M"});
  EXPECT_SCREEN("main_menu", back.Dump());
  auto exitKey = Start(std::string(kPad) + kPad + "key d\nkey x\n", true, {"-M"});
  EXPECT_EQ(exitKey.status, 0);
  // Mouse: "Main Menu" returns with the pointer still shown; the main menu resets and redraws.
  auto click = Start(std::string(kPad) + kPad + "click 300 130\nclick 60 30\n");
  EXPECT_SCREEN("main_menu", click.Dump());
  EXPECT_EQ(click.machine->mouse().Level(), 0);
  auto exitClick = Start(std::string(kPad) + kPad + "click 300 130\nclick 580 30\n");
  EXPECT_EQ(exitClick.status, 0);
  EXPECT_EQ(exitClick.machine->mouse().Level(), 0) << "Exit does not hide the pointer";
}

TEST(Submenu, EscOnAnEmptyAnswerComesBackAsAfterACommand) {
  // Mouse mode: the form is left, the screen cleared to light grey, the driver reset (pointer in
  // the middle) and the menu drawn again with the pointer shown.
  auto r = Start(std::string(kPad) + kPad + "click 300 130\nclick 150 70\nkey Esc\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_SCREEN("decryption_menu", r.Dump());
  EXPECT_EQ(r.machine->screen().Palette()[0], 7);
  EXPECT_EQ(r.machine->mouse().Level(), 0);
  EXPECT_EQ(r.machine->mouse().X(), 320);
  EXPECT_EQ(r.machine->mouse().Y(), 175);
}

TEST(Submenu, DecryptionMenuScreen) {
  auto r = Start(std::string(kPad) + kPad + "key d\n", true, {"-M"});
  EXPECT_REFERENCE_SCREEN("decryption_menu", r.Dump());
  EXPECT_REFERENCE_SCREEN("decryption_menu-hotkeys", test::ColourLayer(r.machine->screen(), 9));
  auto mouse = Start(std::string(kPad) + kPad + "click 300 130\n");
  EXPECT_SCREEN("decryption_menu", mouse.Dump());
  EXPECT_SCREEN("blank", test::ColourLayer(mouse.machine->screen(), 9)) << "no hotkeys";
}

TEST(Submenu, DecryptionHitCells) {
  struct Case {
    int x, y;
    const char* opens;  // the text on row 1 afterwards, or nullptr for the menu still there
  } cases[] = {
      {141, 70, "Decrypt message or text file"},
      {163, 92, "Decrypt message or text file"},
      {140, 70, nullptr},
      {164, 70, nullptr},
      {150, 93, nullptr},
      {150, 99, nullptr},
      {150, 60, nullptr},
      {150, 61, "Decrypt message or text file"},
      {150, 100, "Detach signature certificate"},
      {150, 131, "Detach signature certificate"},
      {150, 132, nullptr},
      {108, 44, "main"},
      {109, 30, nullptr},
      {60, 19, nullptr},
      {556, 30, nullptr},
      {557, 30, "exit"},
      {604, 44, "exit"},
      {605, 30, nullptr},
  };
  for (const Case& c : cases) {
    auto r = Start(std::string(kPad) + kPad + "click 300 130\nclick " + std::to_string(c.x) + " " +
                   std::to_string(c.y) + "\n");
    const std::string where = std::to_string(c.x) + "," + std::to_string(c.y);
    if (!c.opens) {
      EXPECT_SCREEN("decryption_menu", r.Dump()) << where;
    } else if (std::string(c.opens) == "main") {
      EXPECT_SCREEN("main_menu", r.Dump()) << where;
    } else if (std::string(c.opens) == "exit") {
      EXPECT_EQ(r.status, 0) << where;
    } else {
      EXPECT_NE(r.Row(1).find(c.opens), std::string::npos) << where;
      EXPECT_EQ(r.machine->mouse().Level(), -1) << "pointer hidden for the form";
    }
  }
}

}  // namespace
}  // namespace cd
