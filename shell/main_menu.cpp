#include <array>
#include <string>

#include "menus.h"
#include "shell.h"

namespace cd {
namespace {

struct MainButton {
  const char* label;
  int labelRow;
  int y1, y2;
  const char* hotkey;
  int hotRow, hotCol;
  const char* key;
  int hitRowLo, hitRowHi;
  void (*action)(Shell&);  // nullptr: Exit
};

// Label, label row (column 30), rectangle rows (x 222-372), hotkey shown, key compared, hit rows
// (hit columns 30 to 46 for all four), action.
const std::array<MainButton, 4> kButtons = {{
    {"   Encryption   ", 6, 62, 92, "E", 6, 33, "E", 9, 12, EncryptionMenu},
    {"   Decryption   ", 10, 118, 148, "D", 10, 33, "D", 16, 19, DecryptionMenu},
    {" Key Management ", 14, 174, 204, "K", 14, 31, "K", 23, 26, KeyManagementMenu},
    {"      Exit      ", 18, 230, 260, "x", 18, 37, "X", 30, 33, nullptr},
}};
constexpr int kLabelCol = 30;
constexpr int kHitColLo = 30, kHitColHi = 46;

}  // namespace

void DrawMainMenu(Shell& s) {
  s.button.buttonX1 = 222;
  s.button.buttonX2 = ButtonRight(222, 16);
  s.m.ClearScreen();
  s.m.PrintText(kTitleLine, true);
  s.m.PrintText(kCopyrightShort, true);
  s.m.SetColours(1, 7);
  for (const MainButton& b : kButtons) {
    s.button.buttonY1 = b.y1;
    s.button.buttonY2 = b.y2;
    s.DrawButton();
    s.PrintAt(b.labelRow, kLabelCol, b.label);
  }
  s.m.Locate(22, 1, 0);
  s.m.PrintText("    Pretty Good Privacy 2.3 - Public-key encryption for the masses.", true);
  s.m.PrintText(kCopyrightMenu, true);
  // No line end on row 24: it would scroll the whole drawing up one text row.
  s.m.PrintText(kCreditLine, false);
}

namespace {

// Runs a button's action; the caller draws the menu again when it returns.
void Choose(Shell& s, const MainButton& b, bool viaMouse) {
  if (viaMouse) s.Mouse(2);  // hidden before Exit and before a submenu alike
  if (!b.action) s.Exit();
  s.m.ClearScreen();
  b.action(s);
  // A submenu may come back with the pointer still shown; the reset hides it.
  if (viaMouse) s.Mouse(0);
}

}  // namespace

void MainMenu(Shell& s) {
  for (;;) {
    DrawMainMenu(s);
    if (s.mouseOn) {
      s.Mouse(0);
      s.Mouse(1);
      s.Mouse(10, 0, 0x7000, 0x0F04);
      for (;;) {
        int16_t f = 3, status = 0, x = 0, y = 0;
        s.m.MouseDriver(f, status, x, y);
        const int col = HitCell(x), row = HitCell(y);
        if (status != 1 || col < kHitColLo || col > kHitColHi) continue;
        const MainButton* hit = nullptr;
        for (const MainButton& b : kButtons)
          if (row >= b.hitRowLo && row <= b.hitRowHi) {
            hit = &b;
            break;
          }
        if (!hit) continue;
        Choose(s, *hit, true);
        break;
      }
    } else {
      s.m.SetColours(9, 7);
      for (const MainButton& b : kButtons) s.PrintAt(b.hotRow, b.hotCol, b.hotkey);
      s.m.SetColours(1, 7);
      for (;;) {
        const std::string key = Machine::UpperCase(s.m.PollKey());
        const MainButton* hit = nullptr;
        for (const MainButton& b : kButtons)
          if (key == b.key) {
            hit = &b;
            break;
          }
        if (!hit) continue;
        Choose(s, *hit, false);
        break;
      }
    }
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
