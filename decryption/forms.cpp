/*
 * Asks the questions for decrypting a file or detaching a signature certificate, and turns the
 * answers into a pgp command line in s.cmdLine. Neither form runs that line itself.
 */
#include "decryption/forms.h"

#include "frame/forms.h"

namespace cd {

void DecryptForm(Shell& s) {
  Say(s, "                        Decrypt message or text file                            ");
  Say(s);
  Say(s);
  SayPgpAssumed(s);
  Say(s);
  Say(s);
  s.fileName = AskFile(s, " Name of file to decrypt ");
  Say(s);
  // The yes/no answer is kept in s.keyringName; no keyring is involved here. A yes returns early,
  // so s.outputName is left as it was.
  s.keyringName = Ask(s, " Display decrypted message to screen only (Enter = no) ");
  if (IsYes(s.keyringName)) {
    s.cmdLine = "pgp -m " + FileArg(s.fileName);
    return;
  }
  Say(s);
  Say(s, " You are allowed the option of re-naming the output file. The default name for");
  Say(s, " the output file is the above file name with no extension.");
  Say(s);
  Say(s);
  s.outputName = AskFile(s, " Output file name (Enter = default) ");
  Say(s);
  s.cmdLine = "pgp " + FileArg(s.fileName);
  // An empty answer adds no -o, which leaves the choice of the output name to pgp.
  if (!s.outputName.empty()) s.cmdLine += " -o " + FileArg(s.outputName);
}

void DetachForm(Shell& s) {
  Say(s, "                         Detach signature certificate                           ");
  Say(s);
  SayPgpAssumed(s);
  Say(s);
  s.fileName = AskFile(s, " Name of encrypted file ");
  s.cmdLine = "pgp -b " + FileArg(s.fileName);
}

}  // namespace cd
