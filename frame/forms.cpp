#include "frame/forms.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

#include "command/command_line.h"
#include "command/runner.h"
#include "frame/armored_output.h"
#include "frame/completion.h"

namespace cd {

bool IsYes(std::string_view answer) {
  return !answer.empty() && answer[0] != 'n' && answer[0] != 'N';
}

std::string Quoted(std::string_view userId) {
  std::string q = "\"";
  q += userId;
  q += '"';
  return q;
}

namespace {

std::string AskWith(Shell& s, std::string_view prompt, bool questionMark, const AnswerHelp& help) {
  std::optional<std::string> a = s.m.ReadAnswerOrLeave(prompt, questionMark, help);
  if (!a) throw FormLeft{};
  return *a;
}

}  // namespace

std::string Ask(Shell& s, std::string_view prompt) {
  return AskWith(s, prompt, true, {.kind = AnswerKind::YesNo, .complete = {}});
}

namespace {

std::string AskPrinted(Shell& s, std::string_view question, bool secretKeys) {
  s.m.PrintText(question, true);
  // The keyring is listed at the first Tab only, and once per question.
  auto keys = std::make_shared<std::optional<std::vector<ListedKey>>>();
  Completer complete = [keys, secretKeys](std::string_view typed) {
    if (!*keys) *keys = KeyringKeys(secretKeys);
    return CompleteUserId(typed, **keys);
  };
  return AskWith(s, " ", false, {.kind = AnswerKind::UserId, .complete = complete});
}

// A double quotation mark in an answer would end the quoted stretch it stands in (or open one),
// and what follows would reach the tool as arguments of its own; no quoting can carry it.
std::string Carried(std::string answer, std::string_view what) {
  if (answer.find('"') != std::string::npos)
    throw FormRefused{std::string(what) +
                      " with a double quotation mark (\") cannot be used. Nothing was run."};
  return answer;
}

}  // namespace

std::string AskFile(Shell& s, std::string_view prompt, AnswerKind kind) {
  return Carried(AskWith(s, prompt, true, {.kind = kind, .complete = CompleteFileName}),
                 "A file name");
}

std::string AskUserId(Shell& s, std::string_view question, bool secretKeys) {
  std::string id = Carried(AskPrinted(s, question, secretKeys), "A user id");
  // The tool may take "-o" or "-u" for a switch wherever it stands: recipients "-o" and "evil"
  // would write the message to "evil". A file name has "./" as its other spelling; a user id has
  // none.
  if (id.starts_with('-'))
    throw FormRefused{"A user id that starts with a dash (-) cannot be used. Nothing was run."};
  return id;
}

std::string FileArg(std::string_view name) {
  std::string arg(name);
  if (arg.starts_with('-')) arg.insert(0, "./");
  if (!arg.empty() && arg.find_first_of(" \t") == std::string::npos) return arg;
  return Quoted(arg);
}

void Say(Shell& s, std::string_view text) { s.m.PrintText(text, true); }

void SayQuoted(Shell& s, std::string_view before, std::string_view word, std::string_view after) {
  s.m.PrintText(before, false);
  s.m.PrintText("\"", false);
  s.m.PrintText(word, false);
  s.m.PrintText("\"", false);
  s.m.PrintText(after, true);
}

std::string AskKeyring(Shell& s, std::string_view tail) {
  SayQuoted(s, " The default keyring is ", "pubring.pgp", tail);
  Say(s, " another keyring, enter the keyring file name below.");
  Say(s);
  return AskFile(s, " Keyring file name (Enter = default) ", AnswerKind::Keyring);
}

std::string AskSigningUser(Shell& s, std::string_view question) {
  Say(s, " The default signature is the first one on your key ring. If you wish to use");
  Say(s, " a different signature, enter the userid below.");
  Say(s);
  std::string signer = AskUserId(s, question, true);
  return signer.empty() ? signer : Quoted(signer);
}

void SayPgpAssumed(Shell& s) {
  SayQuoted(s, " The file name extension ", "pgp",
            " is assumed. If the extension is other than the");
  Say(s, " default, you must enter the complete file name and extension.");
}

namespace {

// A line of its own below the prompt, which keeps its text and place.
void SayBelowPrompt(Shell& s, std::string_view text) {
  const int row = s.m.screen().Row(), col = s.m.screen().Col();
  s.m.Locate(25, 1);
  s.m.PrintText(std::string(kCols, ' '), false);
  s.m.Locate(25, 1);
  s.m.PrintText(text.substr(0, kCols - 1), false);
  s.m.Locate(row, std::min(col, kCols));
}

// `armored`: the armored file the run wrote, which C copies to the clipboard.
void WaitForKeyAfterRun(Shell& s, const std::string& armored = "") {
  s.m.Locate(24, 1);
  s.m.PrintText("<Press any key to continue>", false);
  if (!armored.empty()) SayBelowPrompt(s, " C copies " + armored + " to the clipboard.");
  for (;;) {
    const std::string k = s.m.PollKey();
    if (k.empty()) continue;
    if (armored.empty() || (k != "c" && k != "C")) break;
    const std::string text = ArmoredText(armored);
    if (text.empty())
      SayBelowPrompt(s, " " + armored + " can no longer be read as armored text.");
    else if (s.m.CopyToClipboard(text))
      SayBelowPrompt(s, " " + armored + " is on the clipboard.");
    else
      SayBelowPrompt(s, " This display has no clipboard.");
  }
  s.m.SetColours(1, 7);
  s.m.ClearScreen();
}

// CIPHERDESK_SHOW_COMMAND, for people learning the tool: the line stands above its output.
bool ShowCommand() {
  const char* v = std::getenv("CIPHERDESK_SHOW_COMMAND");
  return v && *v && std::string_view(v) != "0";
}

}  // namespace

void RunAndWait(Shell& s) {
  s.m.SetColours(7, 0);
  s.m.ClearScreen();
  if (ShowCommand())
    for (const std::string& row : WrapAtBlanks(s.cmdLine, kCols)) s.m.PrintText(row, true);
  const ArmoredOutput output(s.cmdLine);
  RunCommand(s.m, s.cmdLine);
  s.m.ForgetPastes();  // also when the command could not be started
  WaitForKeyAfterRun(s, output.Written());
}

void ShowAndWait(Shell& s, std::string_view message) {
  s.m.SetColours(7, 0);
  s.m.ClearScreen();
  for (const std::string& row : WrapAtBlanks(message, kCols)) s.m.PrintText(row, true);
  WaitForKeyAfterRun(s);
}

}  // namespace cd
