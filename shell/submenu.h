#pragma once
// The frame every submenu shares: two heading lines, a column of 3-D buttons, a back button at
// the top left and Exit at the top right, chosen by mouse or by hotkey. A menu is a table.
#include <vector>

#include "shell.h"

namespace cd {

struct MenuButton {
  const char* label;   // the digit of a numbered button, or the whole text of a wide one
  const char* text;    // numbered: the text printed beside it; wide: nullptr
  int row;             // text row of the label (and of the text)
  int y1, y2;          // rectangle rows; the column's x edges are the menu's
  const char* hotkey;  // hotkey shown, at (hotRow, hotCol)
  int hotRow, hotCol;
  const char* key;     // key compared, upper case
  int hitRowLo, hitRowHi;  // hit-cell rows, inclusive
  void (*action)(Shell&);  // a form (numbered menus) or a child menu (wide)
  bool keepsPointer = false;  // mouse mode: runs its form with the pointer still shown
};

enum class Back { MainMenu, KeyManagement };

struct Submenu {
  Back back;
  int buttonX1;            // left edge of the column; the right edge follows the first label
  int labelCol;            // column of the labels (digits or wide texts)
  int textCol;             // column of the texts beside numbered buttons
  int hitColLo, hitColHi;  // hit-cell columns of the column, inclusive
  std::vector<MenuButton> buttons;
  // The wide-button menu runs child menus, not forms: it clears the screen itself at every
  // drawing, sets colours 1 on 7 after the heading and again after showing the pointer, and never
  // calls RunAndWait.
  bool childMenus = false;
};

// Runs the menu until its back button is chosen; Exit ends the program.
void RunSubmenu(Shell& s, const Submenu& menu);

}  // namespace cd
