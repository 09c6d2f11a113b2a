/*
 * Asks a form's questions, builds its command-line arguments and shows results on the machine's
 * screen. Leaving a question throws FormLeft and a file name with a quotation mark throws
 * FormRefused, so both unwind the form instead of returning a value. RunAndWait runs s.cmdLine as
 * it stands, so the form must fill it first.
 */
#include "forms.h"

#include <optional>

#include "screen/cmdline.h"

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

std::string Ask(Shell& s, std::string_view prompt) {
  std::optional<std::string> a = s.m.ReadAnswerOrLeave(prompt, true);
  if (!a) throw FormLeft{};
  return *a;
}

std::string AskPrinted(Shell& s, std::string_view question) {
  s.m.PrintText(question, true);
  std::optional<std::string> a = s.m.ReadAnswerOrLeave(" ", false);
  if (!a) throw FormLeft{};
  return *a;
}

std::string AskFile(Shell& s, std::string_view prompt) {
  std::string name = Ask(s, prompt);
  // FileArg escapes nothing: a"b c would come out as "a"b c", its quotation closed early.
  if (name.find('"') != std::string::npos)
    throw FormRefused{
        "A file name with a double quotation mark (\") cannot be used. Nothing was run."};
  return name;
}

std::string FileArg(std::string_view name) {
  // An empty name is quoted too, so it still appears as an argument; my file becomes "my file",
  // a.txt stays bare.
  if (!name.empty() && name.find_first_of(" \t") == std::string_view::npos)
    return std::string(name);
  return Quoted(name);
}

void Say(Shell& s, std::string_view text) { s.m.PrintText(text, true); }

void SayQuoted(Shell& s, std::string_view before, std::string_view word, std::string_view after) {
  s.m.PrintText(before, false);
  s.m.PrintText("\"", false);
  s.m.PrintText(word, false);
  s.m.PrintText("\"", false);
  s.m.PrintText(after, true);
}

namespace {

void WaitForKeyAfterRun(Shell& s) {
  s.m.Locate(24, 1);
  // No line end: on row 24 it would scroll the output up.
  s.m.PrintText("<Press any key to continue>", false);
  while (s.m.PollKey().empty()) {
  }
  s.m.SetColours(1, 7);
  s.m.ClearScreen();
}

}  // namespace

void RunAndWait(Shell& s) {
  s.m.SetColours(7, 0);
  s.m.ClearScreen();
  s.m.RunCommand(s.cmdLine);
  WaitForKeyAfterRun(s);
}

void ShowAndWait(Shell& s, std::string_view message) {
  s.m.SetColours(7, 0);
  s.m.ClearScreen();
  for (const std::string& row : WrapAtBlanks(message, kCols)) s.m.PrintText(row, true);
  WaitForKeyAfterRun(s);
}

}  // namespace cd
