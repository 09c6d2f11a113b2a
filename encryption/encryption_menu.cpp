/*
 * Lays out the Encryption menu as a constant table and hands it, with the shell, to RunSubmenu.
 * Each button ties its label, text and screen position to the form function that asks that task's
 * questions and builds its command.
 */
#include "encryption/encryption_menu.h"

#include "encryption/forms.h"
#include "frame/submenu.h"

namespace cd {

void EncryptionMenu(Shell& s) {
  // Built on the first call and reused afterwards; it holds nothing of the shell. Text rows step
  // by three, from 6 to 21, while y and hitRows are written out separately, so moving a button
  // means changing all three.
  static const Submenu kMenu = {
      .back = Back::MainMenu,
      .column = {.x1 = 141, .labelCol = 20, .textCol = 24, .hitCols = {19, 21}},
      .buttons = {
          {.label = "1",
           .text = "Encrypt a message to a single person",
           .row = 6,
           .y = {60, 90},
           .hitRows = {9, 12},
           .action = EncryptToOneForm,
           .keepsPointer = true},
          {.label = "2",
           .text = "Encrypt a message to several people",
           .row = 9,
           .y = {103, 133},
           .hitRows = {14, 17},
           .action = EncryptToSeveralForm},
          {.label = "3",
           .text = "Sign a message",
           .row = 12,
           .y = {145, 175},
           .hitRows = {20, 22},
           .action = SignForm},
          {.label = "4",
           .text = "Sign and encrypt a message",
           .row = 15,
           .y = {188, 218},
           .hitRows = {25, 28},
           .action = SignAndEncryptForm},
          {.label = "5",
           .text = "Single-key encryption of a message or file",
           .row = 18,
           .y = {230, 260},
           .hitRows = {30, 32},
           .action = SingleKeyForm},
          {.label = "6",
           .text = "Create a detached signature certificate",
           .row = 21,
           .y = {273, 303},
           .hitRows = {36, 38},
           .action = DetachedSignatureForm},
      }};
  RunSubmenu(s, kMenu);
}

}  // namespace cd
