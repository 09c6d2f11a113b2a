// The Encryption menu: its drawing, hit cells, hotkeys and how it leaves the pointer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "encryption/encryption_menu.h"
#include "support/harness.h"
#include "support/screens.h"
#include "support/text.h"

namespace cd {
namespace {

// Enters the menu as the main menu does: a cleared blue-on-grey screen, the pointer hidden.
test::Run Menu(const std::string& script, bool mouse) {
  auto r = test::MakeRun(script);
  r.shell->mouseOn = mouse ? -1 : 0;
  test::Until(r, [&] {
    r.machine->OpenScreen();
    r.machine->SetColours(1, 7);
    r.machine->ClearScreen();
    if (mouse) r.shell->Mouse(0);
    EncryptionMenu(*r.shell);
  });
  return r;
}

// A form run ends with its command: let "pgp" be the stand-in tool, whatever else is installed.
void UseStandInTool() {
  static const bool done = [] {
    const char* path = std::getenv("PATH");
    const std::string ours = std::string(CIPHERDESK_FAKE_BIN_DIR) + ":" + (path ? path : "");
    return setenv("PATH", ours.c_str(), 1) == 0;
  }();
  ASSERT_TRUE(done);
}

using test::Stripped;

bool MenuShown(const test::Run& r) { return test::IsScreen("encryption_menu", r.Dump()); }

// What the menu did with the script: "menu" (still waiting in it), "back", "exit", or the title
// of the form that was opened and is waiting for an answer.
std::string Outcome(const test::Run& r) {
  if (r.status == -1) return "back";
  if (r.status == 0) return "exit";
  if (r.status != 3) return "status " + std::to_string(r.status);
  return MenuShown(r) ? "menu" : Stripped(r.Row(1));
}

const char* kOne = "Encrypt message to single person";
const char* kSeveral = "Encrypt message to several people";
const char* kSign = "Sign a message";
const char* kSignEncrypt = "Sign and encrypt a message";
const char* kSingleKey = "Single-key encryption of a message or file";
const char* kDetached = "Create a detached signature certificate";

TEST(EncryptionMenu, DrawsItsLabelsAndButtons) {
  auto r = Menu("", true);
  ASSERT_EQ(r.status, 3);
  EXPECT_REFERENCE_SCREEN("encryption_menu", r.Dump());
  EXPECT_SCREEN("blank", test::ColourLayer(r.machine->screen(), 9)) << "no hotkeys";

  // clang-format off
  struct Rect {
    int x1, x2, y1, y2;
  } rects[] = {{141, 171, 60, 90},   {141, 171, 103, 133}, {141, 171, 145, 175},
               {141, 171, 188, 218}, {141, 171, 230, 260}, {141, 171, 273, 303},
               {20, 114, 20, 50},    {556, 610, 20, 50}};
  // clang-format on
  const Screen& s = r.machine->screen();
  for (const Rect& b : rects) {
    SCOPED_TRACE(std::to_string(b.x1) + "," + std::to_string(b.y1));
    EXPECT_EQ(s.Pixel(b.x1, b.y1), 15) << "highlight corner";
    EXPECT_EQ(s.Pixel(b.x2, b.y2), 8) << "shadow corner";
    EXPECT_EQ(s.Pixel(b.x1 - 1, b.y1), 0);
    EXPECT_EQ(s.Pixel(b.x1, b.y1 - 1), 0);
    EXPECT_EQ(s.Pixel(b.x2 + 1, b.y2), 0);
    EXPECT_EQ(s.Pixel(b.x2, b.y2 + 1), 0);
  }
  EXPECT_EQ(r.machine->mouse().Level(), 0) << "the pointer is shown at the end of the drawing";
}

TEST(EncryptionMenu, KeyboardHotkeysAreLightBlue) {
  auto r = Menu("", false);
  const Screen& s = r.machine->screen();
  EXPECT_SCREEN("encryption_menu", r.Dump());
  // The cells with a pixel in light blue: the six digits, the M of Main Menu, the x of Exit.
  EXPECT_REFERENCE_SCREEN("encryption_menu-hotkeys", test::ColourLayer(s, 9));
  EXPECT_EQ(s.Foreground(), 1) << "colour 1 on 7 again after the hotkeys";
  EXPECT_EQ(r.machine->mouse().Level(), -1) << "no mouse call in keyboard mode";
}

TEST(EncryptionMenu, HitCellsAtTheEdges) {
  // clang-format off
  struct Case {
    int x, y, buttons;
    const char* outcome;
  } cases[] = {
      // Numbered buttons react on x 141 to 163 only (columns 19 to 21).
      {141, 76, 1, kOne}, {163, 76, 1, kOne}, {140, 76, 1, "menu"}, {164, 76, 1, "menu"},
      // Button 1: y 61 to 92 (rows 9 to 12); y 60 is 8.5, rounded to 8.
      {150, 61, 1, kOne}, {150, 92, 1, kOne}, {150, 60, 1, "menu"}, {150, 93, 1, "menu"},
      // Button 2: y 100 to 131 (rows 14 to 17).
      {150, 100, 1, kSeveral}, {150, 131, 1, kSeveral},
      {150, 99, 1, "menu"}, {150, 132, 1, "menu"},
      // Button 3: y 148 to 172 (rows 20 to 22).
      {150, 148, 1, kSign}, {150, 172, 1, kSign}, {150, 147, 1, "menu"}, {150, 173, 1, "menu"},
      // Button 4: y 189 to 220 (rows 25 to 28).
      {150, 189, 1, kSignEncrypt}, {150, 220, 1, kSignEncrypt},
      {150, 188, 1, "menu"}, {150, 221, 1, "menu"},
      // Button 5: y 228 to 252 (rows 30 to 32).
      {150, 228, 1, kSingleKey}, {150, 252, 1, kSingleKey},
      {150, 227, 1, "menu"}, {150, 253, 1, "menu"},
      // Button 6: y 276 to 300 (rows 36 to 38); nothing further down.
      {150, 276, 1, kDetached}, {150, 300, 1, kDetached},
      {150, 275, 1, "menu"}, {150, 301, 1, "menu"}, {150, 340, 1, "menu"},
      // "Main Menu": x 20 to 108, y 20 to 44 (columns 4 to 14, rows 4 to 6).
      {20, 20, 1, "back"}, {108, 44, 1, "back"}, {19, 30, 1, "menu"}, {109, 30, 1, "menu"},
      {60, 19, 1, "menu"}, {60, 45, 1, "menu"}, {114, 50, 1, "menu"},
      // The numbered column at the heading rows, and the gap between the columns.
      {150, 30, 1, "menu"}, {130, 76, 1, "menu"}, {300, 76, 1, "menu"},
      // Exit: x 557 to 604 (columns 71 to 76), y 20 to 44.
      {557, 20, 1, "exit"}, {604, 44, 1, "exit"}, {556, 30, 1, "menu"}, {605, 30, 1, "menu"},
      {580, 45, 1, "menu"}, {610, 50, 1, "menu"},
      // Only the left button alone acts.
      {150, 76, 3, "menu"}, {150, 76, 2, "menu"}, {150, 76, 4, "menu"}, {60, 30, 3, "menu"},
      {580, 30, 2, "menu"}, {150, 76, 0, "menu"},
  };
  // clang-format on
  for (const Case& c : cases) {
    auto r = Menu("mouse " + std::to_string(c.x) + " " + std::to_string(c.y) + " " +
                      std::to_string(c.buttons) + "\n",
                  true);
    EXPECT_EQ(Outcome(r), c.outcome) << c.x << "," << c.y << " buttons " << c.buttons;
  }
}

TEST(EncryptionMenu, OnlyButtonOneKeepsThePointerShownForItsForm) {
  // clang-format off
  struct Case {
    int y;
    const char* form;
    int level;  // of the mouse driver while the form waits for its first answer
  } cases[] = {{76, kOne, 0},         {116, kSeveral, -1},  {160, kSign, -1},
               {204, kSignEncrypt, -1}, {240, kSingleKey, -1}, {288, kDetached, -1}};
  // clang-format on
  for (const Case& c : cases) {
    auto r = Menu("click 150 " + std::to_string(c.y) + "\n", true);
    ASSERT_EQ(Outcome(r), c.form);
    EXPECT_EQ(r.machine->mouse().Level(), c.level) << c.form;
  }
}

TEST(EncryptionMenu, MouseFormRunEndsWithAResetAndTheMenuAgain) {
  UseStandInTool();
  // Form 1 keeps the pointer, form 5 hides it; either way the driver is reset (pointer back in
  // the middle) before the menu is drawn and the pointer shown again.
  for (const char* script : {"click 150 76\nline f\nline Bob\nline\nline\nline\nkey Space\n",
                             "click 150 240\nline f\nkey Space\n"}) {
    auto r = Menu(script, true);
    EXPECT_EQ(Outcome(r), "menu") << script;
    EXPECT_EQ(r.machine->mouse().Level(), 0);
    EXPECT_EQ(r.machine->mouse().X(), MouseDriverEmu::kCentreX);
    EXPECT_EQ(r.machine->mouse().Y(), MouseDriverEmu::kCentreY);
  }
}

TEST(EncryptionMenu, KeyboardFormRunLeavesTheMouseDriverAlone) {
  UseStandInTool();
  auto r = Menu("mouse 10 10 0\nkey 5\nline notes.txt\nkey Space\n", false);
  EXPECT_EQ(Outcome(r), "menu");
  EXPECT_EQ(r.shell->cmdLine, "pgp -c notes.txt");
  EXPECT_EQ(r.machine->mouse().Level(), -1);
  EXPECT_EQ(r.machine->mouse().X(), 10);
}

bool Blank(const test::Run& r) {
  for (int row = 1; row <= 25; ++row)
    if (r.Row(row) != std::string(80, ' ')) return false;
  return true;
}

TEST(EncryptionMenu, Hotkeys) {
  // clang-format off
  struct Case {
    const char* key;
    const char* outcome;
  } cases[] = {{"1", kOne},      {"2", kSeveral},   {"3", kSign}, {"4", kSignEncrypt},
               {"5", kSingleKey}, {"6", kDetached},  {"m", "back"}, {"M", "back"},
               {"x", "exit"},    {"X", "exit"},     {"7", "menu"}, {"0", "menu"},
               {"s", "menu"},    {"e", "menu"},     {"F1", "menu"}, {"Up", "menu"},
               {"Esc", "menu"},  {"Enter", "menu"}};
  // clang-format on
  for (const Case& c : cases) {
    auto r = Menu(std::string("key ") + c.key + "\n", false);
    EXPECT_EQ(Outcome(r), c.outcome) << c.key;
    const std::string outcome = c.outcome;
    if (outcome == "back" || outcome == "exit") {
      EXPECT_TRUE(Blank(r)) << c.key << ": the screen is cleared";
    }
    if (outcome == "exit") {
      EXPECT_EQ(r.machine->screen().Foreground(), 7) << c.key;
      EXPECT_EQ(r.machine->screen().Palette()[0], 0) << c.key;
    }
  }
  // In mouse mode the keyboard is never read: the key stays in the buffer.
  auto mouse = Menu("key 1\n", true);
  EXPECT_EQ(Outcome(mouse), "menu");
  EXPECT_EQ(mouse.machine->keyboard().size(), 1u);
}

TEST(EncryptionMenu, MouseBackAndExit) {
  auto back = Menu("click 60 30\n", true);
  EXPECT_EQ(Outcome(back), "back");
  EXPECT_TRUE(MenuShown(back)) << "the screen is not cleared";
  EXPECT_EQ(back.machine->mouse().Level(), 0) << "nor the pointer hidden";

  auto exit = Menu("click 580 30\n", true);
  EXPECT_EQ(Outcome(exit), "exit");
  EXPECT_TRUE(Blank(exit));
  EXPECT_EQ(exit.machine->screen().Palette()[0], 0);
  EXPECT_EQ(exit.machine->mouse().Level(), 0) << "the pointer is not hidden first";
}

}  // namespace
}  // namespace cd
