/*
 * Offers two ways of listing keys and builds the pgp command for each from the answers. Both forms
 * can name a keyring, but only the first can narrow the list to one user identification.
 */
#include "frame/forms.h"
#include "frame/submenu.h"
#include "keys/keys.h"
#include "keys/title.h"

namespace cd {

void ViewingKeysMenu(Shell& s) {
  static const Submenu kMenu = {
      .back = Back::KeyManagement,
      .column = {.x1 = 141, .labelCol = 20, .textCol = 24, .hitCols = {19, 21}},
      .buttons = {
          {.label = "1",
           .text = "View contents of a keyring",
           .row = 6,
           .y = {60, 90},
           .hitRows = {9, 12},
           .action = ViewKeyringForm},
          {.label = "2",
           .text = "View all certifying signatures",
           .row = 9,
           .y = {103, 133},
           .hitRows = {14, 17},
           .action = ViewSignaturesForm},
      }};
  RunSubmenu(s, kMenu);
}

void ViewKeyringForm(Shell& s) {
  SayTitle(s, "                         View contents of a keyring                             ");
  Say(s);
  Say(s, " You may optionally limit your search to a specific user identification.");
  Say(s, " The default setting is all.");
  Say(s);
  s.userId = AskUserId(s, " View which contents (Enter = all) ?");
  // Quoted only when something was typed: an empty answer means all keys, and quoting it would
  // make the empty test below fail and add an argument.
  if (!s.userId.empty()) s.userId = Quoted(s.userId);
  Say(s);
  s.keyringName = AskKeyring(s, ". If you wish to view the contents of");
  Say(s);
  // No blank before the question mark here: it follows the parenthesis.
  s.userId2 = Ask(s, " Would you like to view all certifying signatures (Enter = no)");
  s.cmdLine = "pgp -kv";
  // userId2 holds the yes-or-no answer here, not an identification. Yes turns -kv into -kvv, the
  // option ViewSignaturesForm uses outright.
  if (IsYes(s.userId2)) s.cmdLine += "v";
  if (!s.userId.empty()) s.cmdLine += " " + s.userId;
  if (!s.keyringName.empty()) s.cmdLine += " " + FileArg(s.keyringName);
}

void ViewSignaturesForm(Shell& s) {
  SayTitle(s, "                       View all certifying signatures                           ");
  Say(s);
  s.keyringName = AskKeyring(s, ". If you wish to view the contents of");
  Say(s);
  // No identification is asked for, so a userId left by another form is neither used nor cleared.
  s.cmdLine = "pgp -kvv";
  if (!s.keyringName.empty()) s.cmdLine += " " + FileArg(s.keyringName);
}

}  // namespace cd
