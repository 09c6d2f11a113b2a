#pragma once
// Running one form in-process on its answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/forms.h"
#include "support/harness.h"
#include "support/script.h"

namespace cd::test {

// The answer typed after a form's own, which the form must leave unread.
inline constexpr char kAfter[] = "<after>";

// The lines a form refuses a user id with.
inline constexpr char kQuoteRefused[] =
    "A user id with a double quotation mark (\") cannot be used. Nothing was run.";
inline constexpr char kDashRefused[] =
    "A user id that starts with a dash (-) cannot be used. Nothing was run.";

// Runs `form` on `answers`, the last of which it must refuse with `said`: it stops at that
// answer, reads nothing more and leaves the command line as it was.
inline void ExpectRefused(void (*form)(Shell&), const std::vector<std::string>& answers,
                          const std::string& said) {
  auto r = MakeRun(Lines(answers) + "line " + kAfter + "\n");
  r.shell->cmdLine = "pgp stale";
  std::string refused, next;
  Until(r, [&] {
    try {
      form(*r.shell);
    } catch (const FormRefused& e) {
      refused = e.message;
    }
    next = r.machine->ReadAnswer("", false);
  });
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(refused, said);
  EXPECT_EQ(next, kAfter) << "the form went on after the refused answer";
  EXPECT_EQ(r.shell->cmdLine, "pgp stale");
}

}  // namespace cd::test
