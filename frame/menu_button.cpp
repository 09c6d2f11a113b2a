/*
 * Draws columns of buttons and finds the one the user chooses. A menu draws its columns, adds the
 * hotkeys in keyboard mode, then calls WaitForChoice, which polls until a click or key matches.
 * The result refers to an entry of the caller's own table, so a menu can recognise its back and
 * Exit buttons by address.
 */
#include "frame/menu_button.h"

#include <string>

#include "frame/shell.h"

namespace cd {
namespace {

bool Within(int v, Cells c) { return v >= c.lo && v <= c.hi; }

// Where a button's hotkey stands in its label.
size_t HotkeyIndex(const MenuButton& b) {
  const std::string_view label = b.label;
  // Callers index the label with this result, so a hotkey must occur in its label in the same
  // case. "Exit" with 'x' gives 1.
  return b.hotkey ? label.find(b.hotkey) : label.find_first_not_of(' ');
}

std::string KeyOf(const MenuButton& b) {
  return Machine::UpperCase(std::string(1, b.label[HotkeyIndex(b)]));
}

}  // namespace

void DrawColumn(Shell& s, const Column& c) {
  s.button.buttonX1 = c.at.x1;
  s.button.buttonX2 = ButtonRight(c.at.x1, c.buttons.front().label);
  for (const MenuButton& b : c.buttons) {
    s.button.buttonY1 = b.y.lo;
    s.button.buttonY2 = b.y.hi;
    s.DrawButton();
    s.PrintAt(b.row, c.at.labelCol, b.label);
    if (b.text) s.PrintAt(b.row, c.at.textCol, b.text);
  }
}

void ShowHotkeys(Shell& s, std::initializer_list<Column> columns) {
  s.m.SetColours(9, 7);
  for (const Column& c : columns)
    for (const MenuButton& b : c.buttons) {
      const size_t i = HotkeyIndex(b);
      s.PrintAt(b.row, c.at.labelCol + int(i), std::string(1, b.label[i]));
    }
  s.m.SetColours(1, 7);
}

const MenuButton* HitByCell(std::initializer_list<Column> columns, int col, int row) {
  for (const Column& c : columns) {
    if (!Within(col, c.at.hitCols)) continue;
    for (const MenuButton& b : c.buttons)
      if (Within(row, b.hitRows)) return &b;
    // Later columns are not tried: with a back button on columns 4 to 19 listed before buttons on
    // 19 to 21, column 19 at row 10 gives none.
    return nullptr;
  }
  return nullptr;
}

const MenuButton* HitByKey(std::initializer_list<Column> columns, std::string_view key) {
  for (const Column& c : columns)
    for (const MenuButton& b : c.buttons)
      if (key == KeyOf(b)) return &b;
  return nullptr;
}

const MenuButton& WaitForChoice(Shell& s, std::initializer_list<Column> columns) {
  for (;;) {
    const MenuButton* hit = nullptr;
    if (s.mouseOn) {
      int16_t f = 3, status = 0, x = 0, y = 0;
      s.m.MouseDriver(f, status, x, y);
      if (status == 1) hit = HitByCell(columns, HitCell(x), HitCell(y));
    } else {
      // With no key waiting the poll is empty, which equals no one-character key, so the loop goes
      // on.
      hit = HitByKey(columns, Machine::UpperCase(s.m.PollKey()));
    }
    if (hit) return *hit;
  }
}

}  // namespace cd
