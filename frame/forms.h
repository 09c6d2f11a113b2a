#pragma once
// What every form shares: the two question styles, the yes/no rule, quoting, RunAndWait.
#include <string>
#include <string_view>

#include "frame/shell.h"

namespace cd {

// A yes/no answer is no when it is empty or starts with "n" or "N"; anything else is yes.
bool IsYes(std::string_view answer);

// A user id as it goes into the command line: between double quotation marks.
std::string Quoted(std::string_view userId);

// Thrown by the questions below when Esc is pressed on an empty answer: the form is left and
// nothing is run. The menu that started the form catches it.
struct FormLeft {};

// Thrown by AskFile and AskUserId for an answer the command line cannot carry; `message` is one
// line.
struct FormRefused {
  std::string message;
};

// Prompt style: the prompt, "? ", the answer on the same line (the yes/no questions).
std::string Ask(Shell& s, std::string_view prompt);
// Prompt style for a file or keyring name, completed with Tab from the file system. A name with a
// double quotation mark cannot be passed as one argument, so it refuses the form.
std::string AskFile(Shell& s, std::string_view prompt, AnswerKind kind = AnswerKind::FileName);
// Printed style, the style of every user id question: the question on a line of its own, the
// answer on the next after one blank, completed with Tab from the user ids on the keyring (those
// of secret keys with `secretKeys`). A user id with a double quotation mark is refused as a file
// name is, and so is one that starts with "-", which the tool would take for a switch.
std::string AskUserId(Shell& s, std::string_view question, bool secretKeys = false);

// A file name as it goes into the command line: as typed, or between double quotation marks when
// it is empty or holds a blank, so that the tool receives it as one argument. A name that starts
// with "-" goes as "./" and the name, so that the tool cannot take it for a switch.
std::string FileArg(std::string_view name);

// One line of the form (empty: a blank line).
void Say(Shell& s, std::string_view text = "");
// A line with one word between double quotation marks, printed in pieces.
void SayQuoted(Shell& s, std::string_view before, std::string_view word, std::string_view after);

// The questions several forms repeat, each with the lines that lead up to it.
// The default keyring, "another keyring" and the keyring name (empty: the default). `tail`
// follows the quoted default name on its line and says what the keyring is for.
std::string AskKeyring(Shell& s, std::string_view tail);
// The default signature and the signer's user id, quoted when given (empty: the tool's default).
std::string AskSigningUser(Shell& s, std::string_view question);
// The two lines saying the file name extension .pgp is assumed.
void SayPgpAssumed(Shell& s);

// Runs cmdLine on a black screen, leaves its output there under "<Press any key to continue>",
// waits for a key, and clears the screen to blue on light grey again.
void RunAndWait(Shell& s);
// The same screen and wait with one line of the shell's own in place of a command.
void ShowAndWait(Shell& s, std::string_view message);

}  // namespace cd
