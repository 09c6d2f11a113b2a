#include "keys/key_management_menu.h"

#include "frame/submenu.h"
#include "keys/keys.h"

namespace cd {

void KeyManagementMenu(Shell& s) {
  // Wide buttons: the label is the whole text inside the button; there is no text beside it. The
  // hotkey is the first letter of the label, but the S of Security for the third.
  static const Submenu kMenu = {
      .back = Back::MainMenu,
      .column = {.x1 = 157, .labelCol = 22, .textCol = 0, .hitCols = {21, 56}},
      .buttons =
          {
              {.label = "      Keyring Manipulation       ",
               .row = 6,
               .y = {62, 92},
               .hitRows = {9, 12},
               .action = KeyringManipulationMenu},
              {.label = "          Viewing Keys           ",
               .row = 10,
               .y = {118, 148},
               .hitRows = {16, 19},
               .action = ViewingKeysMenu},
              {.label = "  Key Verification and Security  ",
               .row = 14,
               .y = {174, 204},
               .hotkey = 'S',
               .hitRows = {23, 26},
               .action = KeyVerificationMenu},
          },
      .childMenus = true,
  };
  RunSubmenu(s, kMenu);
}

}  // namespace cd
