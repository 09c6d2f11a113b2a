/*
 * Offers the keyring menu and turns the answers of its four forms into pgp command lines. A form
 * only fills Shell::cmdLine; the submenu frame calls it and then runs the line. The questions
 * leave a form by throwing, and the frame then skips the run, so a command line left from an
 * earlier form is not executed.
 */
#include "frame/forms.h"
#include "frame/submenu.h"
#include "keys/keys.h"
#include "keys/title.h"

namespace cd {

void KeyringManipulationMenu(Shell& s) {
  static const Submenu kMenu = {
      .back = Back::KeyManagement,
      .column = {.x1 = 141, .labelCol = 20, .textCol = 24, .hitCols = {19, 21}},
      .buttons = {
          {.label = "1",
           .text = "Generate a public/private key pair",
           .row = 6,
           .y = {60, 90},
           .hitRows = {9, 12},
           .action = GenerateKeyForm,
           .keepsPointer = true},
          {.label = "2",
           .text = "Add a key to a key ring",
           .row = 9,
           .y = {103, 133},
           .hitRows = {14, 17},
           .action = AddKeyForm},
          {.label = "3",
           .text = "Remove a key from a keyring",
           .row = 12,
           .y = {145, 175},
           .hitRows = {20, 22},
           .action = RemoveKeyForm},
          {.label = "4",
           .text = "Copy a key from a keyring",
           .row = 15,
           .y = {188, 218},
           .hitRows = {25, 28},
           .action = CopyKeyForm},
      }};
  RunSubmenu(s, kMenu);
}

// Asks no questions, so nothing here throws FormLeft and the key that ends the pause leads on to
// the command. After a mouse menu, keys typed earlier have already been dropped and cannot cut the
// pause short.
void GenerateKeyForm(Shell& s) {
  SayTitle(s, "                     Generate a public/private key pair                         ");
  Say(s);
  Say(s, " Remember:");
  Say(s, "   Your user identification (userid) should be your full name, and should");
  Say(s, "   include additional information such as an e-mail address or phone number");
  Say(s, "   inside angle (i.e. <>) brackets. This helps insure that your userid is");
  Say(s, "   unique.");
  Say(s);
  Say(s, "   Example:  Robin Q. Sample <robin.sample@example.org>");
  Say(s);
  Say(s, " <Press any key to continue>");
  // The tool asks for the user id itself; this pause only lets the advice be read first.
  while (s.m.PollKey().empty()) {
  }
  s.cmdLine = "pgp -kg";
}

void AddKeyForm(Shell& s) {
  SayTitle(s, "                         Add a key to a keyring                                 ");
  Say(s);
  s.fileName = AskFile(s, " Name of file containing new key ");
  // FileArg keeps a name with blanks in one piece: new key.asc gives pgp -ka "new key.asc".
  s.cmdLine = "pgp -ka " + FileArg(s.fileName);
}

void RemoveKeyForm(Shell& s) {
  SayTitle(s, "                       Remove a key from a keyring                              ");
  Say(s);
  // AskUserId has already refused an id holding a double quotation mark, so the quotes added here
  // enclose the whole id as one argument.
  s.userId = Quoted(AskUserId(s, " Whose key do you want to remove ?"));
  Say(s);
  s.fileName = AskKeyring(s, ". If the key you wish to remove is on");
  s.cmdLine = "pgp -kr " + s.userId;
  // An empty answer means the default keyring and must add nothing, since FileArg would turn it
  // into an empty quoted argument.
  if (!s.fileName.empty()) s.cmdLine += " " + FileArg(s.fileName);
}

void CopyKeyForm(Shell& s) {
  SayTitle(s, "                        Copy a key from a keyring                               ");
  Say(s);
  s.userId = Quoted(AskUserId(s, " Whose key do you want to copy ?"));
  Say(s);
  s.fileName = AskFile(s, " Save key to which file name ");
  Say(s);
  Say(s);
  s.keyringName = AskFile(s, " Keyring file name (Enter = default) ", AnswerKind::Keyring);
  Say(s);
  s.mailAnswer = Ask(s, " Is the encrypted file to be sent via e-mail (Enter = no) ");
  s.cmdLine = "pgp -kx";
  // Added before the blank, so the letter joins the switch: -kx becomes -kxa, which asks for text
  // armor. Enter alone counts as no.
  if (IsYes(s.mailAnswer)) s.cmdLine += "a";
  s.cmdLine += " " + s.userId;
  // An empty key file still holds its place when a keyring follows, or the keyring would be
  // taken as the key file.
  if (!s.fileName.empty() || !s.keyringName.empty()) s.cmdLine += " " + FileArg(s.fileName);
  // User id Robin, no key file and keyring ring.pgp give pgp -kx "Robin" "" ring.pgp; with both
  // names empty the line ends after the user id.
  if (!s.keyringName.empty()) s.cmdLine += " " + FileArg(s.keyringName);
}

}  // namespace cd
