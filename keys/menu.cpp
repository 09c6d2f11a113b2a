#include "keys.h"
#include "shell/menus.h"
#include "shell/submenu.h"

namespace cd {

void KeyManagementMenu(Shell& s) {
  // Wide buttons: the label is the whole text inside the button; there is no text beside it.
  // label, text, row, y1-y2, hotkey (row, col), key, hit rows, child menu
  // clang-format off
  static const Submenu kMenu = {
      Back::MainMenu, 157, 22, 0, 21, 56,
      {
          {"      Keyring Manipulation       ", nullptr, 6, 62, 92, "K", 6, 28, "K", 9, 12,
           KeyringManipulationMenu},
          {"          Viewing Keys           ", nullptr, 10, 118, 148, "V", 10, 32, "V", 16, 19,
           ViewingKeysMenu},
          {"  Key Verification and Security  ", nullptr, 14, 174, 204, "S", 14, 45, "S", 23, 26,
           KeyVerificationMenu},
      },
      /*childMenus=*/true,
  };
  // clang-format on
  RunSubmenu(s, kMenu);
}

}  // namespace cd
