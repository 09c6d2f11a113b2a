#pragma once
// One button type for every menu: the main menu's column, a submenu's column, and the fixed back
// and Exit buttons (each a column of one). A column decides the left edge, the label column and
// the hit columns of its buttons; the right edge follows its first label.
#include <span>
#include <string_view>

namespace cd {

struct Shell;

struct Cells {
  int lo = 0, hi = 0;  // inclusive
};

struct MenuButton {
  const char* label;           // a digit, or the whole text inside a wide button
  const char* text = nullptr;  // printed beside a numbered button
  int row = 0;                 // text row of the label (and of the text)
  Cells y{};                   // pixel rows of the rectangle
  // The label's character drawn in the hotkey colour in keyboard mode; upper-cased, the key that
  // chooses the button. 0: the label's first character that is not a blank.
  char hotkey = 0;
  Cells hitRows{};                   // hit-cell rows
  void (*action)(Shell&) = nullptr;  // a form, a child menu, or nullptr for Exit
  bool keepsPointer = false;         // mouse mode: its form runs with the pointer still shown
};

// What the buttons of a column share.
struct ButtonColumn {
  int x1;           // left pixel edge
  int labelCol;     // column of the labels (digits or wide texts)
  int textCol = 0;  // column of the texts beside numbered buttons (0: none)
  Cells hitCols{};  // hit-cell columns
};

struct Column {
  const ButtonColumn& at;
  std::span<const MenuButton> buttons;
};

// The right edge of a button with this label.
constexpr int ButtonRight(int x1, std::string_view label) {
  return x1 + 30 + (int(label.size()) - 1) * 8;
}

// Draws the column's buttons and prints their labels (and texts).
void DrawColumn(Shell& s, const Column& c);
// Keyboard mode: prints every hotkey of the columns in the hotkey colours, then sets 1 on 7.
void ShowHotkeys(Shell& s, std::initializer_list<Column> columns);
// The first column whose hit columns hold `col` decides: the button of its whose hit rows hold
// `row`, or none.
const MenuButton* HitByCell(std::initializer_list<Column> columns, int col, int row);
// The first button, in column order, whose key is `key` (already upper case).
const MenuButton* HitByKey(std::initializer_list<Column> columns, std::string_view key);
// Polls the mouse or the keyboard, as the shell is operated, until a button is chosen.
const MenuButton& WaitForChoice(Shell& s, std::initializer_list<Column> columns);

}  // namespace cd
