#include "frame/submenu.h"

#include "frame/forms.h"

namespace cd {
namespace {

// The fixed buttons, each a column of its own: the back button at the top left and Exit at the
// top right.
constexpr ButtonColumn kBackAt = {.x1 = 20, .labelCol = 5, .hitCols = {4, 14}};
constexpr ButtonColumn kKeyManagementBackAt = {.x1 = 20, .labelCol = 5, .hitCols = {4, 19}};
constexpr ButtonColumn kExitAt = {.x1 = 556, .labelCol = 72, .hitCols = {71, 76}};
const MenuButton kMainMenuBack[] = {
    {.label = "Main Menu", .row = 3, .y = {20, 50}, .hitRows = {4, 6}}};
const MenuButton kKeyManagementBack[] = {
    {.label = "Key Management", .row = 3, .y = {20, 50}, .hitRows = {4, 6}}};
const MenuButton kExit[] = {
    {.label = "Exit", .row = 3, .y = {20, 50}, .hotkey = 'x', .hitRows = {4, 6}}};

void Draw(Shell& s, const Submenu& menu, const Column& back, const Column& exit) {
  if (menu.childMenus) s.m.ClearScreen();
  PrintHeading(s);
  if (menu.childMenus) s.m.SetColours(1, 7);
  // The column before the fixed buttons: only the rows change between its buttons.
  DrawColumn(s, {menu.column, menu.buttons});
  DrawColumn(s, back);
  DrawColumn(s, exit);
}

// A form and its command; a form left with Esc runs nothing and comes back as after a command.
void RunForm(Shell& s, const MenuButton& b) {
  try {
    b.action(s);
  } catch (const FormLeft&) {
    s.m.ForgetPastes();
    s.m.SetColours(1, 7);
    s.m.ClearScreen();
    return;
  } catch (const FormRefused& r) {
    s.m.ForgetPastes();
    ShowAndWait(s, r.message);
    return;
  }
  RunAndWait(s);
}

}  // namespace

void RunSubmenu(Shell& s, const Submenu& menu) {
  const Column back = menu.back == Back::MainMenu
                          ? Column{kBackAt, kMainMenuBack}
                          : Column{kKeyManagementBackAt, kKeyManagementBack};
  const Column exit = {kExitAt, kExit};
  const Column column = {menu.column, menu.buttons};
  const bool mouse = s.mouseOn != 0;
  for (;;) {
    Draw(s, menu, back, exit);
    if (mouse) {
      s.Mouse(1);
      if (menu.childMenus) s.m.SetColours(1, 7);
    } else {
      ShowHotkeys(s, {column, back, exit});
    }
    // The mouse tries the back range first: where it reaches column 19, it takes that column.
    const MenuButton& hit =
        mouse ? WaitForChoice(s, {back, column, exit}) : WaitForChoice(s, {column, back, exit});
    if (&hit == back.buttons.data()) {
      // With the mouse the caller resets the driver and clears; from the keyboard we clear.
      if (!mouse) s.m.ClearScreen();
      return;
    }
    if (&hit == exit.buttons.data()) s.Exit();
    if (mouse && !hit.keepsPointer) s.Mouse(2);
    s.m.ClearScreen();
    if (menu.childMenus) {
      hit.action(s);
    } else {
      // A mouse menu never reads the keyboard: what was typed at it was not meant for the form (a
      // pass phrase typed too early would show as a file name).
      if (mouse) s.m.DropTypedKeys();
      RunForm(s, hit);
    }
    if (mouse) s.Mouse(0);
  }
}

}  // namespace cd
