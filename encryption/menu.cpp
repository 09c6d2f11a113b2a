#include "forms.h"
#include "shell/menus.h"
#include "shell/submenu.h"

namespace cd {

void EncryptionMenu(Shell& s) {
  // clang-format off
  // label, text, row, y1-y2, hotkey (row, col), key, hit rows, form, keeps the pointer
  static const Submenu kMenu = {
      Back::MainMenu, 141, 20, 24, 19, 21,
      {
          {"1", "Encrypt a message to a single person", 6, 60, 90, "1", 6, 20, "1", 9, 12,
           EncryptToOneForm, true},
          {"2", "Encrypt a message to several people", 9, 103, 133, "2", 9, 20, "2", 14, 17,
           EncryptToSeveralForm},
          {"3", "Sign a message", 12, 145, 175, "3", 12, 20, "3", 20, 22, SignForm},
          {"4", "Sign and encrypt a message", 15, 188, 218, "4", 15, 20, "4", 25, 28,
           SignAndEncryptForm},
          {"5", "Single-key encryption of a message or file", 18, 230, 260, "5", 18, 20, "5", 30,
           32, SingleKeyForm},
          {"6", "Create a detached signature certificate", 21, 273, 303, "6", 21, 20, "6", 36, 38,
           DetachedSignatureForm},
      }};
  // clang-format on
  RunSubmenu(s, kMenu);
}

}  // namespace cd
