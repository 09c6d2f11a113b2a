#include "shell/menus.h"

namespace cd {
// Not built yet: the button comes straight back to the main menu.
void EncryptionMenu(Shell&) {}
}  // namespace cd
