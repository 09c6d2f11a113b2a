// Key Management and its three submenus: drawing, keys, clicks at the edges of the hit areas,
// and Exit from below.
#include "shell/menus.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "keys/keys.h"
#include "support/harness.h"

namespace cd {
namespace {

using MenuRoutine = void (*)(Shell&);

std::string At(const std::string& dump, int row, int col, size_t length) {
  return dump.substr((row - 1) * 81 + (col - 1), length);
}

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

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Texts that tell the menus apart, at the row and column where each menu prints them.
struct Mark {
  int row, col;
  const char* text;
};
const Mark kKeyManagement = {6, 22, "      Keyring Manipulation       "};
const Mark kKeyring = {6, 24, "Generate a public/private key pair"};
const Mark kViewing = {6, 24, "View contents of a keyring"};
const Mark kVerification = {6, 24, "Issue a \"key compromised\" certificate"};

bool Shows(const std::string& dump, const Mark& m) {
  const std::string text = m.text;
  return At(dump, m.row, m.col, text.size()) == text;
}

TEST(KeyMenus, DrawLabelsAndHotkeysWhereTheirTablesSay) {
  struct Item {
    int row, col;
    const char* text;
    bool hotkey;  // a one-character hotkey drawn in light blue over its label
  };
  const struct {
    const char* name;
    MenuRoutine menu;
    std::vector<Item> items;
  } menus[] = {
      {"Key Management",
       KeyManagementMenu,
       {{6, 22, "      Keyring Manipulation       ", false},
        {10, 22, "          Viewing Keys           ", false},
        {14, 22, "  Key Verification and Security  ", false},
        {3, 5, "Main Menu", false},
        {3, 72, "Exit", false},
        {6, 28, "K", true},
        {10, 32, "V", true},
        {14, 45, "S", true},
        {3, 5, "M", true},
        {3, 73, "x", true}}},
      {"Keyring Manipulation",
       KeyringManipulationMenu,
       {{6, 20, "1", true},
        {6, 24, "Generate a public/private key pair", false},
        {9, 20, "2", true},
        {9, 24, "Add a key to a key ring", false},
        {12, 20, "3", true},
        {12, 24, "Remove a key from a keyring", false},
        {15, 20, "4", true},
        {15, 24, "Copy a key from a keyring", false},
        {3, 5, "Key Management", false},
        {3, 5, "K", true},
        {3, 73, "x", true}}},
      {"Viewing Keys",
       ViewingKeysMenu,
       {{6, 20, "1", true},
        {6, 24, "View contents of a keyring", false},
        {9, 20, "2", true},
        {9, 24, "View all certifying signatures", false},
        {3, 5, "K", true},
        {3, 73, "x", true}}},
      {"Key Verification",
       KeyVerificationMenu,
       {{6, 20, "1", true},
        {9, 20, "2", true},
        {12, 20, "3", true},
        {15, 20, "4", true},
        {18, 20, "5", true},
        {6, 24, "Issue a \"key compromised\" certificate", false},
        {9, 24, "View the fingerprint of a public key", false},
        {12, 24, "Sign and certify a public key", false},
        {15, 24, "Remove a signature from a userid", false},
        {18, 24, "Edit public key trust parameters", false},
        {21, 20, "6", true},
        {21, 24, "Edit userid, or pass phrase for secret key", false},
        {3, 5, "K", true}}},
  };
  for (const auto& m : menus) {
    SCOPED_TRACE(m.name);
    auto r = RunMenu(m.menu, "", false);
    ASSERT_EQ(r.status, kExitScriptDone);
    const std::string dump = r.Dump();
    EXPECT_EQ(At(dump, 1, 26, 23), "Pretty Good Privacy 2.3");
    for (const Item& it : m.items) {
      const std::string text = it.text;
      EXPECT_EQ(At(dump, it.row, it.col, text.size()), text) << it.row << "," << it.col;
      // A hotkey stands out; the rest of a label keeps the menu's colour (its last cell shows it).
      const int col = it.hotkey ? it.col : it.col + int(text.size()) - 1;
      EXPECT_EQ(r.machine->screen().CellAt(it.row, col).fg, it.hotkey ? 9 : 1)
          << it.row << "," << col;
    }
  }
}

// Each key opens its submenu; "k" there is the back key, so a second "k" comes straight back.
TEST(KeyManagementMenu, KeysOpenTheSubmenusAndKComesBack) {
  const struct {
    const char* key;
    Mark child;
  } cases[] = {
      {"k", kKeyring}, {"K", kKeyring}, {"v", kViewing}, {"S", kVerification}, {"s", kVerification},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const std::string inside = Snapshot("inside"), back = Snapshot("back");
    auto r = RunMenu(
        KeyManagementMenu,
        std::string("key ") + c.key + "\ntext " + inside + "\nkey k\ntext " + back + "\n", false);
    EXPECT_EQ(r.status, kExitScriptDone);
    const std::string in = ReadFile(inside), out = ReadFile(back);
    EXPECT_TRUE(Shows(in, c.child)) << in;
    EXPECT_EQ(At(in, 3, 5, 14), "Key Management");
    EXPECT_TRUE(Shows(out, kKeyManagement)) << out;
    EXPECT_EQ(At(out, 3, 5, 9), "Main Menu");
  }
}

// The wide buttons react for x 157 to 444 and only on their own hit rows: y 116-147 for the
// second (its lowest pixel row 148 is dead), 173-204 for the third.
TEST(KeyManagementMenu, WideButtonHitAreas) {
  const struct {
    const char* event;
    const Mark* opens;  // nullptr: the menu stays
  } cases[] = {
      {"click 300 75", &kKeyring},       {"click 157 75", &kKeyring},
      {"click 444 75", &kKeyring},       {"click 156 75", nullptr},
      {"click 445 75", nullptr},         {"click 300 116", &kViewing},
      {"click 300 147", &kViewing},      {"click 300 148", nullptr},
      {"click 300 115", nullptr},        {"click 300 173", &kVerification},
      {"click 300 204", &kVerification}, {"click 300 205", nullptr},
      {"mouse 300 75 3", nullptr},       {"mouse 300 75 2", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    auto r = RunMenu(KeyManagementMenu, std::string(c.event) + "\n", true);
    EXPECT_EQ(r.status, kExitScriptDone);
    EXPECT_TRUE(Shows(r.Dump(), c.opens ? *c.opens : kKeyManagement)) << r.Dump();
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
