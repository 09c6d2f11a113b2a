#include "forms.h"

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

std::string Ask(Shell& s, std::string_view prompt) { return s.m.ReadAnswer(prompt, true); }

std::string AskPrinted(Shell& s, std::string_view question) {
  s.m.PrintText(question, true);
  return s.m.ReadAnswer(" ", false);
}

void Say(Shell& s, std::string_view text) { s.m.PrintText(text, true); }

void SayQuoted(Shell& s, std::string_view before, std::string_view word, std::string_view after) {
  s.m.PrintText(before, false);
  s.m.PrintText("\"", false);
  s.m.PrintText(word, false);
  s.m.PrintText("\"", false);
  s.m.PrintText(after, true);
}

void RunAndWait(Shell& s) {
  s.m.SetColours(7, 0);
  s.m.ClearScreen();
  s.m.RunCommand(s.cmdLine);
  s.m.Locate(24, 1);
  s.m.PrintText("<Press any key to continue>", false);
  while (s.m.PollKey().empty()) {
  }
  s.m.SetColours(1, 7);
  s.m.ClearScreen();
}

}  // namespace cd
