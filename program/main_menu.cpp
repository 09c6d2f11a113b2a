#include "program/main_menu.h"

#include <string>

#include "decryption/decryption_menu.h"
#include "encryption/encryption_menu.h"
#include "frame/menu_button.h"
#include "frame/shell.h"
#include "keys/key_management_menu.h"

namespace cd {
namespace {

const MenuButton kButtons[] = {
    {.label = "   Encryption   ",
     .row = 6,
     .y = {62, 92},
     .hitRows = {9, 12},
     .action = EncryptionMenu},
    {.label = "   Decryption   ",
     .row = 10,
     .y = {118, 148},
     .hitRows = {16, 19},
     .action = DecryptionMenu},
    {.label = " Key Management ",
     .row = 14,
     .y = {174, 204},
     .hitRows = {23, 26},
     .action = KeyManagementMenu},
    {.label = "      Exit      ", .row = 18, .y = {230, 260}, .hotkey = 'x', .hitRows = {30, 33}},
};
constexpr ButtonColumn kColumnAt = {.x1 = 222, .labelCol = 30, .hitCols = {30, 46}};
const Column kColumn = {kColumnAt, kButtons};

// Runs a button's action; the caller draws the menu again when it returns.
void Choose(Shell& s, const MenuButton& b, bool viaMouse) {
  if (viaMouse) s.Mouse(2);  // hidden before Exit and before a submenu alike
  if (!b.action) s.Exit();
  s.m.ClearScreen();
  b.action(s);
  // A submenu may come back with the pointer still shown; the reset hides it.
  if (viaMouse) s.Mouse(0);
}

}  // namespace

void DrawMainMenu(Shell& s) {
  s.m.ClearScreen();
  PrintHeading(s);
  s.m.SetColours(1, 7);
  DrawColumn(s, kColumn);
  s.m.Locate(22, 1, 0);
  s.m.PrintText("    Pretty Good Privacy 2.3 - Public-key encryption for the masses.", true);
  s.m.PrintText(kCopyrightMenu, true);
  // No line end on row 24: it would scroll the whole drawing up one text row.
  s.m.PrintText(kCreditLine, false);
}

void MainMenu(Shell& s) {
  for (;;) {
    DrawMainMenu(s);
    if (s.mouseOn) {
      s.Mouse(0);
      s.Mouse(1);
      s.Mouse(10, 0, 0x7000, 0x0F04);
    } else {
      ShowHotkeys(s, {kColumn});
    }
    Choose(s, WaitForChoice(s, {kColumn}), s.mouseOn != 0);
  }
}

void RunShell(Shell& s) {
  Machine& m = s.m;
  m.OpenScreen();
  m.SetColours(1, 7);
  m.ClearScreen();
  m.Locate(8, 1, 0);
  m.PrintText(kTitleLine, true);
  m.PrintText("", true);
  m.PrintText("                  Public-key encryption for the masses.                         ",
              true);
  m.PrintText("", true);
  m.PrintText(kCopyrightTitle, true);
  m.PrintText("", true);
  m.Sleep(4);
  m.ClearScreen();

  if (m.CommandTail().find("-M") != std::string::npos) {
    s.mouseOn = 0;
    m.PrintText(" Mouse disabled from command line.", true);
    m.Sleep(1);
  } else {
    s.mouseOn = m.DetectMouse();
    if (s.mouseOn == 0) {
      m.PrintText(" Cannot open mouse, defaulting to keyboard operation.", true);
      m.Sleep(1);
    }
  }
  MainMenu(s);
}

}  // namespace cd
