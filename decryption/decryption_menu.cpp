/*
 * Sets up a submenu of two buttons and hands it to RunSubmenu. Button 1 leads to DecryptForm,
 * button 2 to DetachForm.
 */
#include "decryption/decryption_menu.h"

#include "decryption/forms.h"
#include "frame/submenu.h"

namespace cd {

void DecryptionMenu(Shell& s) {
  // Static, so the table is built on the first call and reused whenever the menu is opened again.
  static const Submenu kMenu = {
      .back = Back::MainMenu,
      .column = {.x1 = 141, .labelCol = 20, .textCol = 24, .hitCols = {19, 21}},
      .buttons = {
          {.label = "1",
           .text = "Decrypt message or text file",
           .row = 6,
           .y = {62, 92},
           .hitRows = {9, 12},
           .action = DecryptForm},
          {.label = "2",
           .text = "Detach signature certificate",
           .row = 9,
           .y = {104, 134},
           .hitRows = {14, 17},
           .action = DetachForm},
      }};
  RunSubmenu(s, kMenu);
}

}  // namespace cd
