#include "encryption/forms.h"

#include "frame/forms.h"

namespace cd {
namespace {

constexpr const char* kMessageFile = " Message file name (incl. extension) ";
constexpr const char* kMailQuestion = " Is the encrypted file to be sent via e-mail (Enter = no) ";

// The three recipient options, each after a blank line; their answers keep their names.
void AskRecipientOptions(Shell& s) {
  Say(s);
  s.deleteAnswer = Ask(s, " Delete original message after encryption (Enter = no) ");
  Say(s);
  s.keyringName =
      Ask(s, " Decrypted message to be printed only to receiver's screen (Enter = no) ");
  Say(s);
  s.mailAnswer = Ask(s, kMailQuestion);
}

// "pgp -e", the option letters always in the order w, m, a, the file, the quoted recipients.
void BuildEncryptLine(Shell& s) {
  s.cmdLine = "pgp -e";
  if (IsYes(s.deleteAnswer)) s.cmdLine += "w";
  if (IsYes(s.keyringName)) s.cmdLine += "m";
  if (IsYes(s.mailAnswer)) s.cmdLine += "a";
  s.cmdLine += " " + FileArg(s.fileName);
  s.cmdLine += " " + s.userId;
}

// Lets the user name a signing key other than the first one on the key ring. An empty answer
// stays empty (unquoted) so that the tool's default applies.
void AskSigner(Shell& s) {
  Say(s);
  s.userId = AskSigningUser(s, " User identification (Enter = default) ?");
}

// The signer's piece always comes last on the line.
void AppendSigner(Shell& s) {
  if (!s.userId.empty()) s.cmdLine += " -u " + s.userId;
}

}  // namespace

void EncryptToOneForm(Shell& s) {
  Say(s, "                       Encrypt message to single person                         ");
  Say(s);
  s.fileName = AskFile(s, kMessageFile);
  Say(s);
  s.userId = Quoted(AskUserId(s, " Their user identification is ?"));
  AskRecipientOptions(s);
  BuildEncryptLine(s);
}

void EncryptToSeveralForm(Shell& s) {
  Say(s, "                     Encrypt message to several people                          ");
  Say(s);
  s.fileName = AskFile(s, kMessageFile);
  Say(s);
  // The first answer is always a recipient, even "s" or an empty one.
  s.userId = Quoted(AskUserId(s, " First user identification is ?"));
  for (;;) {
    s.userId2 = AskUserId(s, " Next user identification is ('s' to stop) ?");
    if (Machine::UpperCase(s.userId2) == "S") break;
    s.userId += " " + Quoted(s.userId2);
  }
  AskRecipientOptions(s);
  BuildEncryptLine(s);
}

void SignForm(Shell& s) {
  Say(s, "                               Sign a message                                   ");
  Say(s);
  s.fileName = AskFile(s, kMessageFile);
  AskSigner(s);
  s.cmdLine = "pgp -s " + FileArg(s.fileName);
  AppendSigner(s);
}

void SignAndEncryptForm(Shell& s) {
  Say(s, "                        Sign and encrypt a message                              ");
  Say(s);
  s.fileName = AskFile(s, kMessageFile);
  AskSigner(s);
  Say(s);
  s.mailAnswer = Ask(s, kMailQuestion);
  // No recipient is named: the tool asks for one itself.
  s.cmdLine = "pgp -es";
  if (IsYes(s.mailAnswer)) s.cmdLine += "a";
  s.cmdLine += " " + FileArg(s.fileName);
  AppendSigner(s);
}

void SingleKeyForm(Shell& s) {
  Say(s, "                   Single-key encryption of a message or file                   ");
  Say(s);
  s.fileName = AskFile(s, " File name (incl. extension) ");
  s.cmdLine = "pgp -c " + FileArg(s.fileName);
}

void DetachedSignatureForm(Shell& s) {
  Say(s, "                   Create a detached signature certificate                      ");
  Say(s);
  s.fileName = AskFile(s, kMessageFile);
  AskSigner(s);
  Say(s);
  s.cmdLine = "pgp -sb " + FileArg(s.fileName);
  AppendSigner(s);
}

}  // namespace cd
