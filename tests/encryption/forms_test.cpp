// The six encryption forms: the command lines their answers build, and their screens.
#include "encryption/forms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/forms.h"
#include "support/forms.h"
#include "support/harness.h"
#include "support/text.h"

namespace cd {
namespace {

using test::kDashRefused;
using test::kQuoteRefused;
using test::Trimmed;

using Form = void (*)(Shell&);

// One typed line per answer, then a marker line that the form must leave unread.
std::string Script(const std::vector<std::string>& answers) {
  // The marker sits behind the last answer, so whoever reads it shows where the form stopped
  // reading. For {"memo.txt", "Carol"} the script has three lines, and a sign form must take just
  // two of them.
  return test::Lines(answers) + "line " + test::kAfter + "\n";
}

// Runs the form on a fresh shell; fails the test unless it read exactly the given answers.
test::Run RunForm(Form form, const std::vector<std::string>& answers) {
  // The shell and machine are new for each call, so no answer or screen row of another case can
  // reach this one.
  auto r = test::MakeRun(Script(answers));
  // It starts empty and stays so if the run stops before the marker is read, which makes the
  // second check below fail too.
  std::string next;
  test::Until(r, [&] {
    form(*r.shell);
    // This read plays the part of whatever would follow the form. If the form took too few
    // answers, it gets a left-over answer instead of the marker; if the form took one too many,
    // the marker is gone and the script ends while this line waits.
    next = r.machine->ReadAnswer("", false);
  });
  // Status -1 means that the body passed to Until ran to its end. A script that runs dry during a
  // read leaves another status.
  EXPECT_EQ(r.status, -1) << "the form asked for more answers than given";
  EXPECT_EQ(next, test::kAfter) << "the form asked for fewer answers than given";
  // Failed checks above do not stop the function, so the caller still gets the run and can compare
  // its command line or screen as well.
  return r;
}

struct LineCase {
  const char* name;
  Form form;
  std::vector<std::string> answers;  // as typed, before the line input parses them
  // The whole line as the form leaves it in the shell. User ids stand in quotation marks even when
  // they are one word, while a plain file name stays bare and an empty one becomes "" so that it
  // keeps its place among the arguments.
  std::string cmdLine;
};

// Delete adds w, screen only adds m and e-mail adds a, in that order whatever was typed: "", "y",
// "y" gives -ema. An option counts as no when it is empty, n or no in either case, and as yes for
// the other words tried here, such as "1" or "x". Outer blanks are dropped before this test unless
// quotation marks protect them, so "  n  " is no but a quoted " n" is yes. An empty recipient
// stays as "", whereas an empty signer drops the whole -u part.
TEST(EncryptionForms, CommandLines) {
  // clang-format off
  const LineCase cases[] = {
      // To one person: file, recipient, delete, screen only, e-mail.
      {"one: worked example", EncryptToOneForm, {"letter.txt", "Alice Smith", "", "y", "y"},
       R"(pgp -ema letter.txt "Alice Smith")"},
      {"one: all yes, letters in order", EncryptToOneForm, {"f", "Bob", "y", "yes", "1"},
       R"(pgp -ewma f "Bob")"},
      {"one: delete only", EncryptToOneForm, {"f", "Bob", "Y", "", ""}, R"(pgp -ew f "Bob")"},
      {"one: all empty", EncryptToOneForm, {"f", "Bob", "", "", ""}, R"(pgp -e f "Bob")"},
      {"one: no leaves its letter out", EncryptToOneForm, {"f", "Bob", "no", "n", "NO"},
       R"(pgp -e f "Bob")"},
      {"one: No and N too", EncryptToOneForm, {"f", "Bob", "No", "N", "x"}, R"(pgp -ea f "Bob")"},
      {"one: blanks around n are dropped", EncryptToOneForm, {"f", "Bob", "  n  ", "", ""},
       R"(pgp -e f "Bob")"},
      {"one: a quoted leading blank makes it yes", EncryptToOneForm, {"f", "Bob", R"(" n")", "", ""},
       R"(pgp -ew f "Bob")"},
      {"one: empty file name", EncryptToOneForm, {"", "Bob", "", "", ""}, R"(pgp -e "" "Bob")"},
      {"one: empty user id", EncryptToOneForm, {"f", "", "", "", ""}, R"(pgp -e f "")"},
      {"one: two blanks as user id", EncryptToOneForm, {"f", "  ", "", "", ""}, R"(pgp -e f "")"},
      {"one: a dash inside the user id", EncryptToOneForm, {"f", "Anne Jones-Smith", "", "", ""},
       R"(pgp -e f "Anne Jones-Smith")"},
      {"one: empty quotation marks", EncryptToOneForm, {"f", R"("")", "", "", ""},
       R"(pgp -e f "")"},
      {"one: trailing blanks dropped", EncryptToOneForm, {"f.txt ", "Bob ", "", "", ""},
       R"(pgp -e f.txt "Bob")"},
      {"one: quoted answers keep commas and blanks", EncryptToOneForm,
       {R"("my letter, v2.txt")", R"(" Smith, John ")", "", "", ""},
       R"(pgp -e "my letter, v2.txt" " Smith, John ")"},

      // To several people: file, first recipient, further recipients up to "s", the options.
      {"several: worked example", EncryptToSeveralForm,
       {"report.txt", "Alice", "Bob Jones", "s", "y", "", ""},
       R"(pgp -ew report.txt "Alice" "Bob Jones")"},
      {"several: stopping at once is the one-person line", EncryptToSeveralForm,
       {"letter.txt", "Alice Smith", "s", "", "y", "y"}, R"(pgp -ema letter.txt "Alice Smith")"},
      {"several: capital S stops", EncryptToSeveralForm, {"f", "A", "B", "S", "", "", ""},
       R"(pgp -e f "A" "B")"},
      {"several: first answer s is a recipient", EncryptToSeveralForm, {"f", "s", "s", "", "", ""},
       R"(pgp -e f "s")"},
      {"several: empty first recipient", EncryptToSeveralForm, {"f", "", "s", "", "", ""},
       R"(pgp -e f "")"},
      {"several: stop, empty, blanks and ss are recipients", EncryptToSeveralForm,
       {"f", "A", "stop", "", "  ", R"("")", "ss", "s", "", "", ""},
       R"(pgp -e f "A" "stop" "" "" "" "ss")"},
      {"several: s with blanks around it stops", EncryptToSeveralForm,
       {"f", "A", "  s  ", "", "", ""}, R"(pgp -e f "A")"},
      {"several: a quoted s is still s", EncryptToSeveralForm, {"f", "A", R"("s")", "", "", ""},
       R"(pgp -e f "A")"},
      {"several: a quoted blank before s is a recipient", EncryptToSeveralForm,
       {"f", "A", R"(" s")", "s", "", "", ""}, R"(pgp -e f "A" " s")"},
      {"several: a blank before a dash is kept", EncryptToSeveralForm,
       {"f", "A", R"(" -o")", "s", "", "", ""}, R"(pgp -e f "A" " -o")"},
      {"several: no to every option", EncryptToSeveralForm, {"f", "A", "B", "s", "n", "no", "No"},
       R"(pgp -e f "A" "B")"},
      {"several: yes to every option", EncryptToSeveralForm, {"f", "A", "s", "y", "ok", "j"},
       R"(pgp -ewma f "A")"},
      {"several: empty file name", EncryptToSeveralForm, {"", "A", "B", "s", "", "", ""},
       R"(pgp -e "" "A" "B")"},

      // Sign: file, signer.
      {"sign: worked example", SignForm, {"memo.txt", "Carol"}, R"(pgp -s memo.txt -u "Carol")"},
      {"sign: default signer", SignForm, {"memo.txt", ""}, "pgp -s memo.txt"},
      {"sign: two blanks are the default signer", SignForm, {"memo.txt", "  "}, "pgp -s memo.txt"},
      {"sign: empty quotation marks are the default signer", SignForm, {"memo.txt", R"("")"},
       "pgp -s memo.txt"},
      {"sign: n is a signer", SignForm, {"memo.txt", "n"}, R"(pgp -s memo.txt -u "n")"},
      {"sign: trailing blank dropped", SignForm, {"memo.txt ", "Carol "},
       R"(pgp -s memo.txt -u "Carol")"},
      {"sign: empty file name", SignForm, {"", "Carol"}, R"(pgp -s "" -u "Carol")"},
      {"sign: nothing at all", SignForm, {"", ""}, R"(pgp -s "")"},

      // Sign and encrypt: file, signer, e-mail.
      {"sign+encrypt: worked example", SignAndEncryptForm, {"memo.txt", "", "y"},
       "pgp -esa memo.txt"},
      {"sign+encrypt: no e-mail", SignAndEncryptForm, {"memo.txt", "", ""}, "pgp -es memo.txt"},
      {"sign+encrypt: no leaves a out", SignAndEncryptForm, {"memo.txt", "", "no"},
       "pgp -es memo.txt"},
      {"sign+encrypt: N leaves a out", SignAndEncryptForm, {"memo.txt", "", "N"},
       "pgp -es memo.txt"},
      {"sign+encrypt: signer and e-mail", SignAndEncryptForm, {"memo.txt", "Carol Jones", "x"},
       R"(pgp -esa memo.txt -u "Carol Jones")"},
      {"sign+encrypt: signer, no e-mail", SignAndEncryptForm, {"memo.txt", "Carol", ""},
       R"(pgp -es memo.txt -u "Carol")"},
      {"sign+encrypt: nothing at all", SignAndEncryptForm, {"", "", ""}, R"(pgp -es "")"},

      // Single key: file only.
      {"single-key: worked example", SingleKeyForm, {"notes.txt"}, "pgp -c notes.txt"},
      {"single-key: empty file name", SingleKeyForm, {""}, R"(pgp -c "")"},
      {"single-key: two blanks", SingleKeyForm, {"  "}, R"(pgp -c "")"},
      {"single-key: quoted name with a blank", SingleKeyForm, {R"("my notes.txt")"},
       R"(pgp -c "my notes.txt")"},

      // Detached signature: file, signer.
      {"detached: worked example", DetachedSignatureForm, {"setup.exe", "Carol Jones"},
       R"(pgp -sb setup.exe -u "Carol Jones")"},
      {"detached: default signer", DetachedSignatureForm, {"setup.exe", ""}, "pgp -sb setup.exe"},
      {"detached: empty file, signer n", DetachedSignatureForm, {"", "n"}, R"(pgp -sb "" -u "n")"},
      {"detached: nothing at all", DetachedSignatureForm, {"", R"("")"}, R"(pgp -sb "")"},

      // A file name that starts with "-" goes as "./" and the name; any other keeps its line.
      {"one: a switch-like file name", EncryptToOneForm, {"-o", "Bob", "", "", ""},
       R"(pgp -e ./-o "Bob")"},
      {"several: a switch-like file name", EncryptToSeveralForm, {"-kx", "A", "s", "y", "", ""},
       R"(pgp -ew ./-kx "A")"},
      {"sign: a lone dash", SignForm, {"-", "Carol"}, R"(pgp -s ./- -u "Carol")"},
      {"sign+encrypt: a dash inside stays", SignAndEncryptForm, {"my-memo.txt", "", ""},
       "pgp -es my-memo.txt"},
      {"single-key: a dash and a blank", SingleKeyForm, {"-my notes"}, R"(pgp -c "./-my notes")"},
      {"single-key: a blank before the dash", SingleKeyForm, {R"(" -c")"}, R"(pgp -c " -c")"},
      {"detached: already ./", DetachedSignatureForm, {"./-sb", ""}, "pgp -sb ./-sb"},
  };
  // clang-format on
  for (const LineCase& c : cases) {
    // The table's name is added to failures, including those raised inside RunForm, where the case
    // could not be told otherwise.
    SCOPED_TRACE(c.name);
    auto r = RunForm(c.form, c.answers);
    EXPECT_EQ(r.shell->cmdLine, c.cmdLine);
  }
}

// A double quotation mark in a user id would end its quoted argument and start others; a user id
// that starts with "-" would be taken for a switch. Every user id question refuses either at once
// with one line; no command line is made.
TEST(EncryptionForms, AUserIdTheLineCannotCarryIsRefusedWhereItIsTyped) {
  // clang-format off
  const struct {
    const char* name;
    Form form;
    // The list ends at the question that refuses, so the answers before it must have been
    // accepted. In {"f", "Alice", s"} the last one differs from the stop answer s by its quotation
    // mark, so it is judged as a user id and refused.
    std::vector<std::string> answers;  // the last one is refused
    // Cases that leave this out expect the message about the quotation mark; those with a leading
    // dash name the other message themselves.
    const char* said = kQuoteRefused;
  } cases[] = {
      {"one: an output switch", EncryptToOneForm, {"f", R"(Bob" -o "evil)"}},
      {"one: a real id with a nickname", EncryptToOneForm, {"f", R"(Bob "Bobby" Smith)"}},
      {"one: a quote at the end", EncryptToOneForm, {"f", R"(Bob")"}},
      {"several: the first", EncryptToSeveralForm, {"f", R"(Bob" "Mallory)"}},
      {"several: a later one", EncryptToSeveralForm, {"f", "Alice", "Carol", R"(Bob" "Mallory)"}},
      {"several: s and a quote is no stop", EncryptToSeveralForm, {"f", "Alice", R"(s")"}},
      {"sign: the signer", SignForm, {"f", R"(Carol" -o "x)"}},
      {"sign+encrypt: the signer", SignAndEncryptForm, {"f", R"(Carol "C" Jones)"}},
      {"detached: the signer", DetachedSignatureForm, {"f", R"(a"b)"}},
      {"one: an output switch alone", EncryptToOneForm, {"f", "-o"}, kDashRefused},
      {"several: a switch as a later one", EncryptToSeveralForm, {"f", "Alice", "-o"},
       kDashRefused},
      {"sign: a switch as the signer", SignForm, {"f", "-u"}, kDashRefused},
      {"detached: a lone dash", DetachedSignatureForm, {"f", "-"}, kDashRefused},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ExpectRefused(c.form, c.answers, c.said);
  }
}

// All four forms share one shell here, unlike the table tests, so a form that relied on empty
// fields at its start would show the values of the form before it.
TEST(EncryptionForms, NothingCarriesOverFromAnEarlierRun) {
  // The 18 answers are used up in order: two by the sign form, three by sign and encrypt, seven by
  // the first run for several people (f, X, Y, s and three options) and six by the second. A form
  // that reads one more or fewer shifts all that follow.
  auto r = test::MakeRun(Script({"a.txt", "Carol", "b.txt", "", "", "f", "X", "Y", "s", "", "", "",
                                 "g", "Z", "s", "", "", ""}));
  Shell& s = *r.shell;
  // The checks stand inside the body because each form overwrites cmdLine, so a line must be
  // compared before the next form starts.
  test::Until(r, [&] {
    SignForm(s);
    EXPECT_EQ(s.cmdLine, R"(pgp -s a.txt -u "Carol")");
    // The signer answer is empty this time. Were the user id of the first form still in place, the
    // line would end in -u "Carol".
    SignAndEncryptForm(s);
    EXPECT_EQ(s.cmdLine, "pgp -es b.txt") << "the earlier signer is gone";
    EncryptToSeveralForm(s);
    EXPECT_EQ(s.cmdLine, R"(pgp -e f "X" "Y")");
    // Recipients are gathered one after another, so a list not emptied at the start would give "X"
    // "Y" "Z" here instead of "Z" alone.
    EncryptToSeveralForm(s);
    EXPECT_EQ(s.cmdLine, R"(pgp -e g "Z")") << "the earlier recipients are gone";
  });
  // If the run broke off early, the remaining checks in the body would be skipped without a
  // failure; this status proves that all of them were reached.
  EXPECT_EQ(r.status, -1);
}

// The fields keep the answers as read, not as yes or no, and are left filled when the form
// returns. Code that reads them afterwards depends on which form ran last, since the forms use the
// same fields.
TEST(EncryptionForms, SharedAnswersHoldWhatWasRead) {
  auto r = RunForm(EncryptToSeveralForm, {"f", "A", "B", "S", "n", "y", ""});
  const Shell& s = *r.shell;
  EXPECT_EQ(s.fileName, "f");
  // The recipients are already quoted and joined by blanks, just as they stand in the command
  // line, so quoting this field again would spoil it.
  EXPECT_EQ(s.userId, R"("A" "B")");
  // The capital letter survives: the stop test ignores case but does not change the stored answer,
  // and the stop answer does not join the list in userId.
  EXPECT_EQ(s.userId2, "S") << "the stop answer is the last one read";
  EXPECT_EQ(s.deleteAnswer, "n");
  // The screen-only answer has no field of its own and is kept in keyringName, so a change to how
  // that field is used also touches this form.
  EXPECT_EQ(s.keyringName, "y") << "the screen-only answer";
  EXPECT_EQ(s.mailAnswer, "");

  // A single signer is stored with its quotation marks too, and "no" stays as typed although it
  // adds no letter to the command line.
  auto sign = RunForm(SignAndEncryptForm, {"m", "Carol", "no"});
  EXPECT_EQ(sign.shell->userId, R"("Carol")");
  EXPECT_EQ(sign.shell->mailAnswer, "no");
}

struct ScreenCase {
  const char* name;
  Form form;
  std::vector<std::string> answers;
  std::vector<std::string> rows;  // from row 1; trailing blanks dropped except on the heading
  // The row is one more than the number of entries in rows, because the cursor waits at the start
  // of the line below the last one listed.
  int endRow;                     // the cursor's row when the form returns
};

// These two lines explain the signer question and appear in the three forms that sign: sign, sign
// and encrypt, and detached signature.
const char* kDefaultSig1 =
    " The default signature is the first one on your key ring. If you wish to use";
const char* kDefaultSig2 = " a different signature, enter the userid below.";
// The blank at the end belongs to the question, and the answer is echoed right behind it on the
// same row. The single-key form has its own wording and does not use this text.
const char* kFileQ = " Message file name (incl. extension) ? ";

TEST(EncryptionForms, Screens) {
  // The expected row joins the question and the echoed answer; the two cases that type memo.txt
  // share it.
  const std::string file = std::string(kFileQ) + "memo.txt";
  const ScreenCase cases[] = {
      {"one",
       EncryptToOneForm,
       {"letter.txt", "Alice Smith", "n", "y", "no"},
       {"                       Encrypt message to single person                         ", "",
        std::string(kFileQ) + "letter.txt", "", " Their user identification is ?", " Alice Smith",
        "", " Delete original message after encryption (Enter = no) ? n", "",
        " Decrypted message to be printed only to receiver's screen (Enter = no) ? y", "",
        " Is the encrypted file to be sent via e-mail (Enter = no) ? no"},
       13},
      {"several",
       EncryptToSeveralForm,
       {"report.txt", "Alice", "Bob Jones", "s", "y", "n", "y"},
       {"                     Encrypt message to several people                          ", "",
        std::string(kFileQ) + "report.txt", "", " First user identification is ?", " Alice",
        " Next user identification is ('s' to stop) ?", " Bob Jones",
        " Next user identification is ('s' to stop) ?", " s", "",
        " Delete original message after encryption (Enter = no) ? y", "",
        " Decrypted message to be printed only to receiver's screen (Enter = no) ? n", "",
        " Is the encrypted file to be sent via e-mail (Enter = no) ? y"},
       17},
      {"sign",
       SignForm,
       {"memo.txt", "Carol"},
       {"                               Sign a message                                   ", "",
        file, "", kDefaultSig1, kDefaultSig2, "", " User identification (Enter = default) ?",
        " Carol"},
       10},
      {"sign and encrypt",
       SignAndEncryptForm,
       {"memo.txt", "Carol", "y"},
       {"                        Sign and encrypt a message                              ", "",
        file, "", kDefaultSig1, kDefaultSig2, "", " User identification (Enter = default) ?",
        " Carol", "", " Is the encrypted file to be sent via e-mail (Enter = no) ? y"},
       12},
      {"single key",
       SingleKeyForm,
       {"notes.txt"},
       {"                   Single-key encryption of a message or file                   ", "",
        " File name (incl. extension) ? notes.txt"},
       4},
      {"detached",
       DetachedSignatureForm,
       {"setup.exe", "Carol Jones"},
       {"                   Create a detached signature certificate                      ", "",
        std::string(kFileQ) + "setup.exe", "", kDefaultSig1, kDefaultSig2, "",
        " User identification (Enter = default) ?", " Carol Jones", ""},
       11},
  };
  for (const ScreenCase& c : cases) {
    SCOPED_TRACE(c.name);
    // RunForm also reads the marker, so the screen compared below holds one more echoed line than
    // the form wrote. It lies on endRow, just past the rows that are compared.
    auto r = RunForm(c.form, c.answers);
    // The marker answer was read after the form returned, on the row where the form left off.
    ASSERT_EQ(r.machine->screen().Row(), c.endRow + 1);
    // This checks the table itself: the rows listed must reach down to the line above the cursor,
    // so an extra row written by a form cannot go unnoticed. The detached form leaves one more
    // blank row than the sign form, hence the empty last entry in its list and 11 instead of 10.
    ASSERT_EQ(c.rows.size() + 1, size_t(c.endRow));
    // The heading is compared untrimmed, since its padding on both sides is part of what the form
    // draws.
    EXPECT_EQ(r.Row(1), c.rows[0]) << "the heading is exactly 80 characters";
    // Screen rows count from 1 and the list from 0, so entry 2, the file question, is compared
    // with row 3. Row gives the full width of the screen, which is why these rows are trimmed
    // first.
    for (size_t i = 1; i < c.rows.size(); ++i)
      EXPECT_EQ(Trimmed(r.Row(int(i) + 1)), c.rows[i]) << "row " << i + 1;
  }
}

}  // namespace
}  // namespace cd
