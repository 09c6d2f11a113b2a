#pragma once
// What every form shares: the two question styles, the yes/no rule, quoting, RunAndWait.
#include <string>
#include <string_view>

#include "shell.h"

namespace cd {

// A yes/no answer is no when it is empty or starts with "n" or "N"; anything else is yes.
bool IsYes(std::string_view answer);

// A user id as it goes into the command line: between double quotation marks.
std::string Quoted(std::string_view userId);

// Prompt style: the prompt, "? ", the answer on the same line.
std::string Ask(Shell& s, std::string_view prompt);
// Printed style: the question on a line of its own, the answer on the next after one blank.
std::string AskPrinted(Shell& s, std::string_view question);

// One line of the form (empty: a blank line).
void Say(Shell& s, std::string_view text = "");
// A line with one word between double quotation marks, printed in pieces.
void SayQuoted(Shell& s, std::string_view before, std::string_view word, std::string_view after);

// Runs cmdLine on a black screen, leaves its output there under "<Press any key to continue>",
// waits for a key, and clears the screen to blue on light grey again.
void RunAndWait(Shell& s);

}  // namespace cd
