#include "keys.h"
#include "shell/forms.h"
#include "shell/submenu.h"
#include "title.h"

namespace cd {

void ViewingKeysMenu(Shell& s) {
  // label, text, row, y1-y2, hotkey (row, col), key, hit rows, form
  // clang-format off
  static const Submenu kMenu = {
      Back::KeyManagement, 141, 20, 24, 19, 21,
      {
          {"1", "View contents of a keyring", 6, 60, 90, "1", 6, 20, "1", 9, 12, ViewKeyringForm},
          {"2", "View all certifying signatures", 9, 103, 133, "2", 9, 20, "2", 14, 17,
           ViewSignaturesForm},
      }};
  // clang-format on
  RunSubmenu(s, kMenu);
}

void ViewKeyringForm(Shell& s) {
  SayTitle(s, "                         View contents of a keyring                             ");
  Say(s);
  Say(s, " You may optionally limit your search to a specific user identification.");
  Say(s, " The default setting is all.");
  Say(s);
  s.userId = AskPrinted(s, " View which contents (Enter = all) ?");
  if (!s.userId.empty()) s.userId = Quoted(s.userId);
  Say(s);
  SayQuoted(s, " The default keyring is ", "pubring.pgp", ". If you wish to view the contents of");
  Say(s, " another keyring, enter the keyring file name below.");
  Say(s);
  s.keyringName = AskFile(s, " Keyring file name (Enter = default) ");
  Say(s);
  // No blank before the question mark here: it follows the parenthesis.
  s.userId2 = Ask(s, " Would you like to view all certifying signatures (Enter = no)");
  s.cmdLine = "pgp -kv";
  if (IsYes(s.userId2)) s.cmdLine += "v";
  if (!s.userId.empty()) s.cmdLine += " " + s.userId;
  if (!s.keyringName.empty()) s.cmdLine += " " + FileArg(s.keyringName);
}

void ViewSignaturesForm(Shell& s) {
  SayTitle(s, "                       View all certifying signatures                           ");
  Say(s);
  SayQuoted(s, " The default keyring is ", "pubring.pgp", ". If you wish to view the contents of");
  Say(s, " another keyring, enter the keyring file name below.");
  Say(s);
  s.keyringName = AskFile(s, " Keyring file name (Enter = default) ");
  Say(s);
  s.cmdLine = "pgp -kvv";
  if (!s.keyringName.empty()) s.cmdLine += " " + FileArg(s.keyringName);
}

}  // namespace cd
