#pragma once
// One button type for every menu: the main menu's column, a submenu's column, and the fixed back
// and Exit buttons. Fields a column decides for its buttons are left at zero in the tables.

namespace cd {

struct Shell;

struct Cells {
  int lo = 0, hi = 0;  // inclusive
};

struct Hotkey {
  const char* shown = nullptr;  // highlighted in keyboard mode at (row, col)
  int row = 0, col = 0;
  const char* key = nullptr;  // compared with the key pressed, upper case
};

struct MenuButton {
  const char* label;           // a digit, or the whole text inside a wide button
  const char* text = nullptr;  // printed beside a numbered button
  int row = 0;                 // text row of the label (and of the text)
  int col = 0;                 // text column of the label; 0 in a column: the column's
  int x1 = 0;                  // left pixel edge; 0 in a column: the column's
  Cells y{};                   // pixel rows of the rectangle
  Hotkey hotkey{};
  Cells hitCols{}, hitRows{};        // hit cells; hitCols in a column: the column's
  void (*action)(Shell&) = nullptr;  // a form, a child menu, or nullptr for Exit
  bool keepsPointer = false;         // mouse mode: its form runs with the pointer still shown
};

// A column of buttons sharing left edge, label column and hit columns.
struct ButtonColumn {
  int x1;        // left pixel edge; the right edge follows the first label
  int labelCol;  // column of the labels (digits or wide texts)
  int textCol;   // column of the texts beside numbered buttons (0: none)
  Cells hitCols;
};

// Prints a hotkey in its place (keyboard mode, in the hotkey colours the caller set).
void ShowHotkey(Shell& s, const Hotkey& h);

}  // namespace cd
