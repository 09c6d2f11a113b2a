#pragma once
// The frame every submenu shares: two heading lines, a column of 3-D buttons, a back button at
// the top left and Exit at the top right, chosen by mouse or by hotkey. A menu is a table.
#include <vector>

#include "frame/menu_button.h"
#include "frame/shell.h"

namespace cd {

enum class Back { MainMenu, KeyManagement };

struct Submenu {
  Back back;
  ButtonColumn column;
  std::vector<MenuButton> buttons;
  // The wide-button menu runs child menus, not forms: it clears the screen itself at every
  // drawing, sets colours 1 on 7 after the heading and again after showing the pointer, and never
  // calls RunAndWait.
  bool childMenus = false;
};

// Runs the menu until its back button is chosen; Exit ends the program.
void RunSubmenu(Shell& s, const Submenu& menu);

}  // namespace cd
