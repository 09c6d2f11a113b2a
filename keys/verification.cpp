#include "keys.h"
#include "shell/forms.h"
#include "shell/submenu.h"
#include "title.h"

namespace cd {
namespace {

// The question and answer of the key every form here works on: always quoted, empty too.
std::string AskKey(Shell& s, std::string_view question) { return Quoted(AskPrinted(s, question)); }

// Both edit forms differ only in their title; the tool's editing is interactive.
void EditForm(Shell& s) {
  Say(s);
  s.userId = AskKey(s, " User identification for key ?");
  Say(s);
  s.cmdLine = "pgp -ke " + s.userId;
}

}  // namespace

void KeyVerificationMenu(Shell& s) {
  // label, text, row, y1-y2, hotkey (row, col), key, hit rows, form; button 1 keeps the pointer
  // clang-format off
  static const Submenu kMenu = {Back::KeyManagement, 141, 20, 24, 19, 21,
                                {
                                    {"1", "Issue a \"key compromised\" certificate", 6, 60, 90, "1",
                                     6, 20, "1", 9, 12, CompromiseForm, true},
                                    {"2", "View the fingerprint of a public key", 9, 103, 133, "2",
                                     9, 20, "2", 14, 17, FingerprintForm},
                                    {"3", "Sign and certify a public key", 12, 145, 175, "3", 12,
                                     20, "3", 20, 22, SignKeyForm},
                                    {"4", "Remove a signature from a userid", 15, 188, 218, "4", 15,
                                     20, "4", 25, 28, RemoveSignatureForm},
                                    {"5", "Edit public key trust parameters", 18, 230, 260, "5", 18,
                                     20, "5", 30, 32, EditTrustForm},
                                    {"6", "Edit userid, or pass phrase for secret key", 21, 273,
                                     303, "6", 21, 20, "6", 36, 38, EditUseridForm},
                                }};
  // clang-format on
  RunSubmenu(s, kMenu);
}

void CompromiseForm(Shell& s) {
  SayQuoted(s, "                    Issue a ", "key compromised",
            " certificate                       ");
  Say(s);
  Say(s, " This option may also be used to disable/re-enable someone's public key.");
  Say(s);
  s.userId = AskKey(s, " Your user identification ?");
  s.cmdLine = "pgp -kd " + s.userId;
}

void FingerprintForm(Shell& s) {
  SayTitle(s, "                   View the fingerprint of a public key                         ");
  Say(s);
  Say(s, " This option is used to verify the authenticity of a public key over the phone.");
  Say(s);
  s.userId = AskKey(s, " User identification of the key ?");
  s.cmdLine = "pgp -kvc " + s.userId;
}

void SignKeyForm(Shell& s) {
  SayTitle(s, "                       Sign and certify a public key                            ");
  Say(s);
  Say(s, " The default signature is the first one on your key ring. If you wish to use");
  Say(s, " a different signature, enter the userid below.");
  Say(s);
  // The signer is the one user id quoted only when given: empty means the tool's default.
  s.userId = AskPrinted(s, " User identification for signature (Enter = default) ?");
  if (!s.userId.empty()) s.userId = Quoted(s.userId);
  Say(s);
  s.userId2 = AskKey(s, " User identification for key you are signing ?");
  Say(s);
  s.cmdLine = "pgp -ks " + s.userId2;
  if (!s.userId.empty()) s.cmdLine += " -u " + s.userId + " pubring.pgp";
}

void RemoveSignatureForm(Shell& s) {
  SayTitle(s, "                      Remove a signature from a userid                          ");
  Say(s);
  s.userId = AskKey(s, " User identification for key ?");
  Say(s);
  SayQuoted(s, " The default keyring is ", "pubring.pgp", ". If the key you wish to remove is on");
  Say(s, " another keyring, enter the keyring file name below.");
  Say(s);
  s.keyringName = AskFile(s, " Keyring file name (Enter = default) ");
  Say(s);
  s.cmdLine = "pgp -krs " + s.userId;
  if (!s.keyringName.empty()) s.cmdLine += " " + FileArg(s.keyringName);
}

void EditTrustForm(Shell& s) {
  SayTitle(s, "                     Edit public key trust parameters                           ");
  EditForm(s);
}

void EditUseridForm(Shell& s) {
  SayTitle(s, "              Edit userid, or pass phrase for a secret key                      ");
  EditForm(s);
}

}  // namespace cd
