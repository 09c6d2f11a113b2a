#include "submenu.h"

#include <string>

#include "forms.h"

namespace cd {
namespace {

struct FixedButton {
  const char* label;
  int row, col;
  int x1, y1, y2;
  const char* hotkey;
  int hotRow, hotCol;
  const char* key;
  int hitColLo, hitColHi, hitRowLo, hitRowHi;
};

const FixedButton kMainMenuBack = {"Main Menu", 3, 5, 20, 20, 50, "M", 3, 5, "M", 4, 14, 4, 6};
const FixedButton kKeyManagementBack = {"Key Management", 3, 5, 20, 20, 50, "K", 3, 5, "K",
                                        4,                19, 4, 6};
const FixedButton kExit = {"Exit", 3, 72, 556, 20, 50, "x", 3, 73, "X", 71, 76, 4, 6};

enum class Choice { None, Button, Back, Exit };

void DrawFixed(Shell& s, const FixedButton& b) {
  s.button.buttonX1 = b.x1;
  s.button.buttonX2 = ButtonRight(b.x1, int(std::string(b.label).size()));
  s.button.buttonY1 = b.y1;
  s.button.buttonY2 = b.y2;
  s.DrawButton();
  s.PrintAt(b.row, b.col, b.label);
}

void Draw(Shell& s, const Submenu& menu, const FixedButton& back) {
  if (menu.childMenus) s.m.ClearScreen();
  PrintHeading(s);
  if (menu.childMenus) s.m.SetColours(1, 7);
  s.button.buttonX1 = menu.buttonX1;
  // Computed in floating point from the first label, as the column's shared right edge.
  const float firstLength = float(std::string(menu.buttons.front().label).size());
  s.button.buttonX2 = int(float(menu.buttonX1) + 30.0f + (firstLength - 1.0f) * 8.0f);
  for (const MenuButton& b : menu.buttons) {
    s.button.buttonY1 = b.y1;
    s.button.buttonY2 = b.y2;
    s.DrawButton();
    s.PrintAt(b.row, menu.labelCol, b.label);
    if (b.text) s.PrintAt(b.row, menu.textCol, b.text);
  }
  DrawFixed(s, back);
  DrawFixed(s, kExit);
}

Choice MouseChoice(Shell& s, const Submenu& menu, const FixedButton& back, const MenuButton*& hit) {
  int16_t f = 3, status = 0, x = 0, y = 0;
  s.m.MouseDriver(f, status, x, y);
  if (status != 1) return Choice::None;
  const int col = HitCell(x), row = HitCell(y);
  // The first column range that holds the column decides; only its rows are tried.
  if (col >= back.hitColLo && col <= back.hitColHi)
    return row >= back.hitRowLo && row <= back.hitRowHi ? Choice::Back : Choice::None;
  if (col >= menu.hitColLo && col <= menu.hitColHi) {
    for (const MenuButton& b : menu.buttons)
      if (row >= b.hitRowLo && row <= b.hitRowHi) {
        hit = &b;
        return Choice::Button;
      }
    return Choice::None;
  }
  if (col >= kExit.hitColLo && col <= kExit.hitColHi)
    return row >= kExit.hitRowLo && row <= kExit.hitRowHi ? Choice::Exit : Choice::None;
  return Choice::None;
}

Choice KeyChoice(Shell& s, const Submenu& menu, const FixedButton& back, const MenuButton*& hit) {
  const std::string key = Machine::UpperCase(s.m.PollKey());
  for (const MenuButton& b : menu.buttons)
    if (key == b.key) {
      hit = &b;
      return Choice::Button;
    }
  if (key == back.key) return Choice::Back;
  if (key == kExit.key) return Choice::Exit;
  return Choice::None;
}

// A form and its command; a form left with Esc runs nothing and comes back as after a command.
void RunForm(Shell& s, const MenuButton& b) {
  try {
    b.action(s);
  } catch (const FormLeft&) {
    s.m.SetColours(1, 7);
    s.m.ClearScreen();
    return;
  } catch (const FormRefused& r) {
    ShowAndWait(s, r.message);
    return;
  }
  RunAndWait(s);
}

}  // namespace

void RunSubmenu(Shell& s, const Submenu& menu) {
  const FixedButton& back = menu.back == Back::MainMenu ? kMainMenuBack : kKeyManagementBack;
  const bool mouse = s.mouseOn != 0;
  for (;;) {
    Draw(s, menu, back);
    if (mouse) {
      s.Mouse(1);
      if (menu.childMenus) s.m.SetColours(1, 7);
    } else {
      s.m.SetColours(9, 7);
      for (const MenuButton& b : menu.buttons) s.PrintAt(b.hotRow, b.hotCol, b.hotkey);
      s.PrintAt(back.hotRow, back.hotCol, back.hotkey);
      s.PrintAt(kExit.hotRow, kExit.hotCol, kExit.hotkey);
      s.m.SetColours(1, 7);
    }
    const MenuButton* hit = nullptr;
    Choice choice = Choice::None;
    while (choice == Choice::None)
      choice = mouse ? MouseChoice(s, menu, back, hit) : KeyChoice(s, menu, back, hit);

    switch (choice) {
      case Choice::Back:
        // With the mouse the caller resets the driver and clears; from the keyboard we clear.
        if (!mouse) s.m.ClearScreen();
        return;
      case Choice::Exit:
        s.Exit();
      case Choice::Button:
        if (mouse && !hit->keepsPointer) s.Mouse(2);
        s.m.ClearScreen();
        if (menu.childMenus) {
          hit->action(s);
        } else {
          // A mouse menu never reads the keyboard: what was typed at it was not meant for the
          // form (a pass phrase typed too early would show as a file name).
          if (mouse) s.m.keyboard().clear();
          RunForm(s, *hit);
        }
        if (mouse) s.Mouse(0);
        break;
      case Choice::None:
        break;
    }
  }
}

}  // namespace cd
