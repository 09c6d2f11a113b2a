/*
 * Offers six numbered choices for certifying, checking and editing keys, and turns the answers
 * into a pgp command line. The menu ties each button to a form; the form prints its title, asks
 * its questions and leaves the answers and the finished command in the Shell. Each form assigns
 * cmdLine afresh before adding to it, so nothing of an earlier command survives.
 */
#include "frame/forms.h"
#include "frame/submenu.h"
#include "keys/keys.h"
#include "keys/title.h"

namespace cd {
namespace {

// The question and answer of the key every form here works on: always quoted, empty too.
std::string AskKey(Shell& s, std::string_view question) { return Quoted(AskUserId(s, question)); }

// Both edit forms differ only in their title; the tool's editing is interactive.
void EditForm(Shell& s) {
  Say(s);
  s.userId = AskKey(s, " User identification for key ?");
  Say(s);
  // AskKey has already put the quotes into userId, so it is appended as it stands.
  s.cmdLine = "pgp -ke " + s.userId;
}

}  // namespace

void KeyVerificationMenu(Shell& s) {
  // row, y and hitRows all place the same button, so moving one means changing all three. Rows go
  // up by 3 while y goes up by 43 and 42 in turn (60, 103, 145, 188, 230, 273).
  static const Submenu kMenu = {
      .back = Back::KeyManagement,
      .column = {.x1 = 141, .labelCol = 20, .textCol = 24, .hitCols = {19, 21}},
      .buttons = {
          {.label = "1",
           .text = "Issue a \"key compromised\" certificate",
           .row = 6,
           .y = {60, 90},
           .hitRows = {9, 12},
           .action = CompromiseForm,
           .keepsPointer = true},
          {.label = "2",
           .text = "View the fingerprint of a public key",
           .row = 9,
           .y = {103, 133},
           .hitRows = {14, 17},
           .action = FingerprintForm},
          {.label = "3",
           .text = "Sign and certify a public key",
           .row = 12,
           .y = {145, 175},
           .hitRows = {20, 22},
           .action = SignKeyForm},
          {.label = "4",
           .text = "Remove a signature from a userid",
           .row = 15,
           .y = {188, 218},
           .hitRows = {25, 28},
           .action = RemoveSignatureForm},
          {.label = "5",
           .text = "Edit public key trust parameters",
           .row = 18,
           .y = {230, 260},
           .hitRows = {30, 32},
           .action = EditTrustForm},
          {.label = "6",
           .text = "Edit userid, or pass phrase for secret key",
           .row = 21,
           .y = {273, 303},
           .hitRows = {36, 38},
           .action = EditUseridForm},
      }};
  RunSubmenu(s, kMenu);
}

void CompromiseForm(Shell& s) {
  // SayTitle's compile-time width check does not cover this line: the pieces hold 28 + 15 + 35 =
  // 78 characters, which leaves two columns of the 80 for the quotation marks.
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
  s.userId = AskSigningUser(s, " User identification for signature (Enter = default) ?");
  Say(s);
  s.userId2 = AskKey(s, " User identification for key you are signing ?");
  Say(s);
  s.cmdLine = "pgp -ks " + s.userId2;
  // userId is the signer here and userId2 the key to sign. With no signer the command ends after
  // the key; otherwise -u, the signer and pubring.pgp follow it.
  if (!s.userId.empty()) s.cmdLine += " -u " + s.userId + " pubring.pgp";
}

void RemoveSignatureForm(Shell& s) {
  SayTitle(s, "                      Remove a signature from a userid                          ");
  Say(s);
  s.userId = AskKey(s, " User identification for key ?");
  Say(s);
  s.keyringName = AskKeyring(s, ". If the key you wish to remove is on");
  Say(s);
  s.cmdLine = "pgp -krs " + s.userId;
  // The keyring is optional and comes after the user identification; the test keeps a stray blank
  // argument off the command.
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
