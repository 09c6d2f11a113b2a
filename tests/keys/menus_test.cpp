// Key Management and its three submenus: drawing, keys, clicks at the edges of the hit areas,
// and Exit from below.
#include <gtest/gtest.h>

#include <string>

#include "keys/key_management_menu.h"
#include "keys/keys.h"
#include "support/harness.h"
#include "support/screens.h"
#include "support/text.h"

namespace cd {
namespace {

using MenuRoutine = void (*)(Shell&);

// Runs a menu on a fresh machine until the program ends or the menu returns.
test::Run RunMenu(MenuRoutine menu, const std::string& script, bool mouse) {
  auto r = test::MakeRun(script, mouse);
  // As its caller leaves it: cleared in blue on light grey.
  r.machine->SetColours(1, 7);
  r.machine->ClearScreen();
  if (mouse) {
    r.shell->mouseOn = 1;
    r.shell->Mouse(0);
  }
  test::Until(r, [&] { menu(*r.shell); });
  return r;
}

std::string Snapshot(const std::string& name) {
  return testing::TempDir() + "keys_" +
         testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + name + ".txt";
}

// Each menu drawn, in keyboard mode with its hotkeys, in mouse mode without.
TEST(KeyMenus, DrawTheirScreens) {
  const struct {
    const char* screen;
    MenuRoutine menu;
  } menus[] = {
      {"key_management_menu", KeyManagementMenu},
      {"keyring_manipulation_menu", KeyringManipulationMenu},
      {"viewing_keys_menu", ViewingKeysMenu},
      {"key_verification_menu", KeyVerificationMenu},
  };
  for (const auto& m : menus) {
    SCOPED_TRACE(m.screen);
    auto r = RunMenu(m.menu, "", false);
    ASSERT_EQ(r.status, kExitScriptDone);
    EXPECT_REFERENCE_SCREEN(m.screen, r.Dump());
    const Screen& s = r.machine->screen();
    const std::string hot = test::ColourLayer(s, 9);
    EXPECT_REFERENCE_SCREEN(std::string(m.screen) + "-hotkeys", hot);
    // What is printed and is not a hotkey keeps the menu's colour.
    for (int row = 1; row <= kRows; ++row)
      for (int col = 1; col <= kCols; ++col)
        if (s.CellAt(row, col).ch > U' ') {
          EXPECT_EQ(s.CellAt(row, col).fg, hot[(row - 1) * 81 + col - 1] != ' ' ? 9 : 1)
              << row << "," << col;
        }

    auto mouse = RunMenu(m.menu, "", true);
    EXPECT_SCREEN(m.screen, mouse.Dump());
    EXPECT_SCREEN("blank", test::ColourLayer(mouse.machine->screen(), 9)) << "no hotkeys";
  }
}

// Each key opens its submenu; "k" there is the back key, so a second "k" comes straight back.
TEST(KeyManagementMenu, KeysOpenTheSubmenusAndKComesBack) {
  const struct {
    const char* key;
    const char* child;
  } cases[] = {
      {"k", "keyring_manipulation_menu"}, {"K", "keyring_manipulation_menu"},
      {"v", "viewing_keys_menu"},         {"S", "key_verification_menu"},
      {"s", "key_verification_menu"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const std::string inside = Snapshot("inside"), back = Snapshot("back");
    auto r = RunMenu(
        KeyManagementMenu,
        std::string("key ") + c.key + "\ntext " + inside + "\nkey k\ntext " + back + "\n", false);
    EXPECT_EQ(r.status, kExitScriptDone);
    EXPECT_SCREEN(c.child, test::ReadFile(inside));
    EXPECT_SCREEN("key_management_menu", test::ReadFile(back));
  }
}

// The wide buttons react for x 157 to 444 and only on their own hit rows: y 116-147 for the
// second (its lowest pixel row 148 is dead), 173-204 for the third.
TEST(KeyManagementMenu, WideButtonHitAreas) {
  const char *kKeyring = "keyring_manipulation_menu", *kViewing = "viewing_keys_menu",
             *kVerification = "key_verification_menu", *kStays = "key_management_menu";
  const struct {
    const char* event;
    const char* opens;  // the screen shown afterwards
  } cases[] = {
      {"click 300 75", kKeyring},       {"click 157 75", kKeyring},
      {"click 444 75", kKeyring},       {"click 156 75", kStays},
      {"click 445 75", kStays},         {"click 300 116", kViewing},
      {"click 300 147", kViewing},      {"click 300 148", kStays},
      {"click 300 115", kStays},        {"click 300 173", kVerification},
      {"click 300 204", kVerification}, {"click 300 205", kStays},
      {"mouse 300 75 3", kStays},       {"mouse 300 75 2", kStays},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    auto r = RunMenu(KeyManagementMenu, std::string(c.event) + "\n", true);
    EXPECT_EQ(r.status, kExitScriptDone);
    EXPECT_SCREEN(c.opens, r.Dump());
  }
}

// Column 19 belongs to the "Key Management" back range, tested first: at the numbered buttons'
// rows it does nothing, at rows 4 to 6 it goes back. Button 1 of two of the menus keeps the
// pointer shown while its form runs.
TEST(KeySubmenus, ColumnNineteenIsTheBackButtonsAndDeadAtTheNumberedRows) {
  const struct {
    const char* name;
    MenuRoutine menu;
    int x, y;
    const char* row1;  // what row 1 starts with afterwards: a form's title or the menu heading
    bool returned;
    bool pointerShown;
  } cases[] = {
      {"keyring col 19", KeyringManipulationMenu, 144, 75, "Pretty Good Privacy 2.3", false, true},
      {"keyring col 20", KeyringManipulationMenu, 150, 75, "Generate a public/private key pair",
       false, true},
      {"keyring col 21, button 2", KeyringManipulationMenu, 163, 120, "Add a key to a keyring",
       false, false},
      {"viewing col 19", ViewingKeysMenu, 144, 75, "Pretty Good Privacy 2.3", false, true},
      {"viewing col 20", ViewingKeysMenu, 150, 75, "View contents of a keyring", false, false},
      {"verification col 19", KeyVerificationMenu, 144, 75, "Pretty Good Privacy 2.3", false, true},
      {"verification col 19, button 6", KeyVerificationMenu, 144, 290, "Pretty Good Privacy 2.3",
       false, true},
      {"verification col 20", KeyVerificationMenu, 150, 75,
       "Issue a \"key compromised\" certificate", false, true},
      {"verification col 20, button 6", KeyVerificationMenu, 150, 290,
       "Edit userid, or pass phrase for a secret key", false, false},
      {"verification col 19, back rows", KeyVerificationMenu, 144, 35, "", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r =
        RunMenu(c.menu, "click " + std::to_string(c.x) + " " + std::to_string(c.y) + "\n", true);
    EXPECT_EQ(r.status, c.returned ? -1 : kExitScriptDone);
    std::string row1 = r.Row(1);
    row1.erase(0, row1.find_first_not_of(' '));
    EXPECT_EQ(row1.substr(0, std::string(c.row1).size()), c.row1);
    EXPECT_EQ(r.machine->mouse().Visible(), c.pointerShown);
  }
}

// Exit chosen inside a key submenu ends the whole program at once (status 0) on a cleared screen.
TEST(KeySubmenus, ExitEndsTheProgram) {
  const struct {
    const char* script;
    bool mouse;
  } cases[] = {
      {"key k\nkey x\n", false},
      {"key v\nkey X\n", false},
      {"key s\nkey x\n", false},
      {"click 300 75\nclick 580 35\n", true},
      {"click 300 190\nclick 580 35\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto r = RunMenu(KeyManagementMenu, c.script, c.mouse);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.Row(3), std::string(80, ' '));
  }
}

}  // namespace
}  // namespace cd
