#include "submenu.h"

#include <string>

#include "forms.h"

namespace cd {
namespace {

// The fixed buttons: the back button at the top left and Exit at the top right.
const MenuButton kMainMenuBack = {.label = "Main Menu",
                                  .row = 3,
                                  .col = 5,
                                  .x1 = 20,
                                  .y = {20, 50},
                                  .hotkey = {"M", 3, 5, "M"},
                                  .hitCols = {4, 14},
                                  .hitRows = {4, 6}};
const MenuButton kKeyManagementBack = {.label = "Key Management",
                                       .row = 3,
                                       .col = 5,
                                       .x1 = 20,
                                       .y = {20, 50},
                                       .hotkey = {"K", 3, 5, "K"},
                                       .hitCols = {4, 19},
                                       .hitRows = {4, 6}};
const MenuButton kExit = {.label = "Exit",
                          .row = 3,
                          .col = 72,
                          .x1 = 556,
                          .y = {20, 50},
                          .hotkey = {"x", 3, 73, "X"},
                          .hitCols = {71, 76},
                          .hitRows = {4, 6}};

bool Within(int v, Cells c) { return v >= c.lo && v <= c.hi; }

enum class Choice { None, Button, Back, Exit };

void DrawFixed(Shell& s, const MenuButton& b) {
  s.button.buttonX1 = b.x1;
  s.button.buttonX2 = ButtonRight(b.x1, int(std::string(b.label).size()));
  s.button.buttonY1 = b.y.lo;
  s.button.buttonY2 = b.y.hi;
  s.DrawButton();
  s.PrintAt(b.row, b.col, b.label);
}

void Draw(Shell& s, const Submenu& menu, const MenuButton& back) {
  if (menu.childMenus) s.m.ClearScreen();
  PrintHeading(s);
  if (menu.childMenus) s.m.SetColours(1, 7);
  s.button.buttonX1 = menu.column.x1;
  // Computed in floating point from the first label, as the column's shared right edge.
  const float firstLength = float(std::string(menu.buttons.front().label).size());
  s.button.buttonX2 = int(float(menu.column.x1) + 30.0f + (firstLength - 1.0f) * 8.0f);
  for (const MenuButton& b : menu.buttons) {
    s.button.buttonY1 = b.y.lo;
    s.button.buttonY2 = b.y.hi;
    s.DrawButton();
    s.PrintAt(b.row, menu.column.labelCol, b.label);
    if (b.text) s.PrintAt(b.row, menu.column.textCol, b.text);
  }
  DrawFixed(s, back);
  DrawFixed(s, kExit);
}

Choice MouseChoice(Shell& s, const Submenu& menu, const MenuButton& back, const MenuButton*& hit) {
  int16_t f = 3, status = 0, x = 0, y = 0;
  s.m.MouseDriver(f, status, x, y);
  if (status != 1) return Choice::None;
  const int col = HitCell(x), row = HitCell(y);
  // The first column range that holds the column decides; only its rows are tried.
  if (Within(col, back.hitCols)) return Within(row, back.hitRows) ? Choice::Back : Choice::None;
  if (Within(col, menu.column.hitCols)) {
    for (const MenuButton& b : menu.buttons)
      if (Within(row, b.hitRows)) {
        hit = &b;
        return Choice::Button;
      }
    return Choice::None;
  }
  if (Within(col, kExit.hitCols)) return Within(row, kExit.hitRows) ? Choice::Exit : Choice::None;
  return Choice::None;
}

Choice KeyChoice(Shell& s, const Submenu& menu, const MenuButton& back, const MenuButton*& hit) {
  const std::string key = Machine::UpperCase(s.m.PollKey());
  for (const MenuButton& b : menu.buttons)
    if (key == b.hotkey.key) {
      hit = &b;
      return Choice::Button;
    }
  if (key == back.hotkey.key) return Choice::Back;
  if (key == kExit.hotkey.key) return Choice::Exit;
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

void ShowHotkey(Shell& s, const Hotkey& h) { s.PrintAt(h.row, h.col, h.shown); }

void RunSubmenu(Shell& s, const Submenu& menu) {
  const MenuButton& back = menu.back == Back::MainMenu ? kMainMenuBack : kKeyManagementBack;
  const bool mouse = s.mouseOn != 0;
  for (;;) {
    Draw(s, menu, back);
    if (mouse) {
      s.Mouse(1);
      if (menu.childMenus) s.m.SetColours(1, 7);
    } else {
      s.m.SetColours(9, 7);
      for (const MenuButton& b : menu.buttons) ShowHotkey(s, b.hotkey);
      ShowHotkey(s, back.hotkey);
      ShowHotkey(s, kExit.hotkey);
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
          if (mouse) s.m.DropTypedKeys();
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
