#include "forms.h"
#include "shell/menus.h"
#include "shell/submenu.h"

namespace cd {

void DecryptionMenu(Shell& s) {
  // label, text, row, y1-y2, hotkey (row, col), key, hit rows, form
  static const Submenu kMenu = {
      Back::MainMenu, 141, 20, 24, 19, 21,
      {
          {"1", "Decrypt message or text file", 6, 62, 92, "1", 6, 20, "1", 9, 12, DecryptForm},
          {"2", "Detach signature certificate", 9, 104, 134, "2", 9, 20, "2", 14, 17, DetachForm},
      }};
  RunSubmenu(s, kMenu);
}

}  // namespace cd
