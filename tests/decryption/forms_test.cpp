// The decryption forms: their screens and the command lines their answers build.
#include "decryption/forms.h"

#include <gtest/gtest.h>

#include "frame/forms.h"
#include "support/harness.h"
#include "support/script.h"
#include "support/text.h"

namespace cd {
namespace {

using test::Trimmed;

// Each row scripts a user's answers, runs the form against them and compares the command line left
// in the shell. Between them the rows cover how yes and no are read, when -o appears, and how
// awkward file names are quoted or prefixed.
TEST(DecryptForm, CommandLines) {
  struct Case {
    // In the order asked: input name, screen only or not, output name. A yes to the second ends
    // the form, so those rows hold two answers; "n", "No" and an empty answer all lead on to the
    // third.
    std::vector<std::string> answers;
    // An empty input name still takes its place as "", while an empty output name drops -o
    // altogether: {"", "", ""} gives pgp "".
    const char* cmdLine;
  } cases[] = {
      {{"letter.pgp", "y"}, "pgp -m letter.pgp"},
      {{"letter.pgp", "n", "letter.txt"}, "pgp letter.pgp -o letter.txt"},
      {{"letter.pgp", "", "letter.txt"}, "pgp letter.pgp -o letter.txt"},
      {{"letter.pgp", "No", ""}, "pgp letter.pgp"},
      {{"", "yes"}, "pgp -m \"\""},
      {{"", "", ""}, "pgp \"\""},
      {{"\"my letter, v2.pgp\"", "", "  out.txt  "}, "pgp \"my letter, v2.pgp\" -o out.txt"},
      {{"letter.pgp", "", "\"plain text.txt\""}, "pgp letter.pgp -o \"plain text.txt\""},
      // Tab completes a file name (here nothing matches) and never lands in it.
      {{"\"tab\there.pgp\"", "y"}, "pgp -m tabhere.pgp"},
      // A name that starts with "-" would be a switch: it goes as "./" and the name.
      {{"-kx", "", ""}, "pgp ./-kx"},
      {{"-kx", "y"}, "pgp -m ./-kx"},
      {{"letter.pgp", "", "-o"}, "pgp letter.pgp -o ./-o"},
      {{"\"-my letter\"", "", "\"- out\""}, "pgp \"./-my letter\" -o \"./- out\""},
      {{"./-kx", "", "a-b"}, "pgp ./-kx -o a-b"},
      {{"\" -kx\"", "y"}, "pgp -m \" -kx\""},
  };
  // A name with a tab (one that came some other way) still goes as one argument.
  EXPECT_EQ(FileArg("tab\there.pgp"), "\"tab\there.pgp\"");
  for (const Case& c : cases) {
    // A fresh run for each row keeps one row's command line from passing for the next one's.
    auto r = test::MakeRun(test::Lines(c.answers));
    test::Until(r, [&] { DecryptForm(*r.shell); });
    // Checked apart from the command line, so that a question beyond the scripted answers is
    // reported as such.
    EXPECT_EQ(r.status, -1) << "the form asked more than it should";
    EXPECT_EQ(r.shell->cmdLine, c.cmdLine);
  }
}

TEST(DecryptForm, ScreenLines) {
  auto r = test::MakeRun(test::Lines({"letter.pgp", "", "out.txt"}));
  test::Until(r, [&] { DecryptForm(*r.shell); });
  // Compared untrimmed, so the title's column and the padding to the full 80 columns count too.
  EXPECT_EQ(r.Row(1),
            "                        Decrypt message or text file                            ");
  EXPECT_EQ(Trimmed(r.Row(4)),
            " The file name extension \"pgp\" is assumed. If the extension is other than the");
  EXPECT_EQ(Trimmed(r.Row(5)), " default, you must enter the complete file name and extension.");
  EXPECT_EQ(Trimmed(r.Row(8)), " Name of file to decrypt ? letter.pgp");
  // The answer here was empty; the 57 characters take in the prompt's trailing space and leave the
  // rest of the row unchecked.
  EXPECT_EQ(r.Row(10).substr(0, 57), " Display decrypted message to screen only (Enter = no) ? ");
  EXPECT_EQ(Trimmed(r.Row(12)),
            " You are allowed the option of re-naming the output file. The default name for");
  EXPECT_EQ(Trimmed(r.Row(13)), " the output file is the above file name with no extension.");
  EXPECT_EQ(Trimmed(r.Row(16)), " Output file name (Enter = default) ? out.txt");
  EXPECT_EQ(r.machine->screen().Row(), 18) << "a blank line follows the last answer";

  auto screenOnly = test::MakeRun(test::Lines({"letter.pgp", "y"}));
  test::Until(screenOnly, [&] { DecryptForm(*screenOnly.shell); });
  // Row 12 is where the renaming notice starts on the other path, so blanks there show that it was
  // skipped.
  EXPECT_EQ(screenOnly.Row(12), std::string(80, ' ')) << "nothing more is printed";
}

TEST(DetachForm, CommandLineAndScreen) {
  auto r = test::MakeRun(test::Lines({"signed.pgp"}));
  test::Until(r, [&] { DetachForm(*r.shell); });
  EXPECT_EQ(r.shell->cmdLine, "pgp -b signed.pgp");
  EXPECT_EQ(r.Row(1),
            "                         Detach signature certificate                           ");
  // The comparison stops at the opening quote, leaving the extension itself unchecked.
  EXPECT_EQ(r.Row(3).substr(0, 26), " The file name extension \"");
  EXPECT_EQ(Trimmed(r.Row(6)), " Name of encrypted file ? signed.pgp");
  // The question was on row 6, so no blank line follows the answer here, unlike in the decrypt
  // form.
  EXPECT_EQ(r.machine->screen().Row(), 7);
}

}  // namespace
}  // namespace cd
