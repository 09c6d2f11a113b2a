// The twelve key forms: the command line each builds from its answers, and where its questions
// stand on the screen.
#include "frame/forms.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "keys/keys.h"
#include "support/forms.h"
#include "support/harness.h"
#include "support/text.h"

namespace cd {
namespace {

using test::kDashRefused;
using test::kQuoteRefused;
using test::Trimmed;

// One row of the table that drives KeyForm. It is an aggregate, so a case may stop after cmdLine:
// rows is then empty and endRow 0, and only the command line and the number of answers read are
// checked.
struct FormCase {
  const char* name;
  // A plain function pointer is enough because a form returns nothing: it leaves its result in the
  // shell's cmdLine, where the test reads it.
  void (*form)(Shell&);
  // In the order the form asks its questions. The number matters as well as the text: one answer
  // too few ends the script inside the form, one too many is still waiting after it, and the test
  // fails either way.
  std::vector<std::string> answers;  // one typed line each, Enter alone for ""
  // Compared as exact text, quotation marks included. In these cases a user id that is passed on
  // is quoted even when it is one word, while a file name is quoted only when it is empty or holds
  // a blank.
  std::string cmdLine;
  // Screen rows that must read so (blanks at the right ignored), and the row the cursor ends on
  // (0: not checked); given once per form.
  std::vector<std::pair<int, std::string>> rows = {};
  // Zero is free to mean "not checked" because screen rows count from 1.
  int endRow = 0;
};

// First half of a sentence that kAnother finishes on the next row. The remove key and remove
// signature forms share it, so a change of wording in one form alone fails the other's case.
const char kDefaultRemove[] =
    " The default keyring is \"pubring.pgp\". If the key you wish to remove is on";
// The same first half for the two viewing forms, again followed by kAnother.
const char kDefaultView[] =
    " The default keyring is \"pubring.pgp\". If you wish to view the contents of";
// Second row of both sentences above, so it has to read correctly after either of them.
const char kAnother[] = " another keyring, enter the keyring file name below.";

// Eleven forms; the generate form asks nothing and has its own test below. An empty optional
// answer is left out of the command unless a later argument needs its place: Copy with only a
// keyring gives pgp -kx "" "" friends.pgp, since without the two empty arguments friends.pgp would
// stand where the user id belongs. A file name that starts with "-" gets "./" in front, so "-my
// ring" becomes "./-my ring" inside the quotes.
const FormCase kCases[] = {
    {"Add",
     AddKeyForm,
     {"alice.asc"},
     "pgp -ka alice.asc",
     {{1, "                         Add a key to a keyring"},
      {2, ""},
      {3, " Name of file containing new key ? alice.asc"}},
     4},
    {"AddEmpty", AddKeyForm, {""}, "pgp -ka \"\""},
    {"AddSwitchLikeName", AddKeyForm, {"-kx"}, "pgp -ka ./-kx"},

    {"Remove",
     RemoveKeyForm,
     {"Alice", ""},
     "pgp -kr \"Alice\"",
     {{1, "                       Remove a key from a keyring"},
      {2, ""},
      {3, " Whose key do you want to remove ?"},
      {4, " Alice"},
      {5, ""},
      {6, kDefaultRemove},
      {7, kAnother},
      {8, ""},
      {9, " Keyring file name (Enter = default) ?"}},
     10},
    {"RemoveFromKeyring", RemoveKeyForm, {"Alice", "friends.pgp"}, "pgp -kr \"Alice\" friends.pgp"},
    {"RemoveEmpty", RemoveKeyForm, {"", ""}, "pgp -kr \"\""},
    {"RemoveFromSwitchLikeKeyring", RemoveKeyForm, {"Alice", "-o"}, "pgp -kr \"Alice\" ./-o"},

    {"Copy",
     CopyKeyForm,
     {"Alice", "alice.asc", "", "y"},
     "pgp -kxa \"Alice\" alice.asc",
     {{1, "                        Copy a key from a keyring"},
      {3, " Whose key do you want to copy ?"},
      {4, " Alice"},
      {5, ""},
      {6, " Save key to which file name ? alice.asc"},
      {7, ""},
      {8, ""},
      {9, " Keyring file name (Enter = default) ?"},
      {10, ""},
      {11, " Is the encrypted file to be sent via e-mail (Enter = no) ? y"}},
     12},
    {"CopyNoMail", CopyKeyForm, {"Alice", "alice.asc", "", "n"}, "pgp -kx \"Alice\" alice.asc"},
    {"CopyNoMailSpelledOut", CopyKeyForm, {"Alice", "a.asc", "", "No"}, "pgp -kx \"Alice\" a.asc"},
    {"CopyAll",
     CopyKeyForm,
     {"Alice", "a.asc", "friends.pgp", "yes"},
     "pgp -kxa \"Alice\" a.asc friends.pgp"},
    {"CopyKeyringWithoutFile",
     CopyKeyForm,
     {"", "", "friends.pgp", ""},
     "pgp -kx \"\" \"\" friends.pgp"},
    {"CopySwitchLikeNames",
     CopyKeyForm,
     {"Alice", "-kr", "-my ring", "y"},
     "pgp -kxa \"Alice\" ./-kr \"./-my ring\""},

    {"ViewContents",
     ViewKeyringForm,
     {"Alice", "friends.pgp", "y"},
     "pgp -kvv \"Alice\" friends.pgp",
     {{1, "                         View contents of a keyring"},
      {3, " You may optionally limit your search to a specific user identification."},
      {4, " The default setting is all."},
      {5, ""},
      {6, " View which contents (Enter = all) ?"},
      {7, " Alice"},
      {8, ""},
      {9, kDefaultView},
      {10, kAnother},
      {11, ""},
      {12, " Keyring file name (Enter = default) ? friends.pgp"},
      {13, ""},
      {14, " Would you like to view all certifying signatures (Enter = no)? y"}},
     15},
    {"ViewContentsAllEmpty", ViewKeyringForm, {"", "", ""}, "pgp -kv"},
    {"ViewContentsKeyringOnly", ViewKeyringForm, {"", "friends.pgp", ""}, "pgp -kv friends.pgp"},
    {"ViewContentsNoIsNo", ViewKeyringForm, {"", "", "n"}, "pgp -kv"},
    {"ViewContentsUserWithBlanks", ViewKeyringForm, {"Bob Smith", "", ""}, "pgp -kv \"Bob Smith\""},

    {"ViewSignatures",
     ViewSignaturesForm,
     {"friends.pgp"},
     "pgp -kvv friends.pgp",
     {{1, "                       View all certifying signatures"},
      {2, ""},
      {3, kDefaultView},
      {4, kAnother},
      {5, ""},
      {6, " Keyring file name (Enter = default) ? friends.pgp"}},
     8},
    {"ViewSignaturesEmpty", ViewSignaturesForm, {""}, "pgp -kvv"},
    {"ViewSignaturesSwitchLikeKeyring", ViewSignaturesForm, {"-kg"}, "pgp -kvv ./-kg"},
    {"ViewContentsSwitchLikeKeyring", ViewKeyringForm, {"", "-", ""}, "pgp -kv ./-"},

    {"Compromise",
     CompromiseForm,
     {"Alice"},
     "pgp -kd \"Alice\"",
     {{1, "                    Issue a \"key compromised\" certificate"},
      {2, ""},
      {3, " This option may also be used to disable/re-enable someone's public key."},
      {4, ""},
      {5, " Your user identification ?"},
      {6, " Alice"}},
     7},
    {"CompromiseEmpty", CompromiseForm, {""}, "pgp -kd \"\""},

    {"Fingerprint",
     FingerprintForm,
     {"Alice"},
     "pgp -kvc \"Alice\"",
     {{1, "                   View the fingerprint of a public key"},
      {3, " This option is used to verify the authenticity of a public key over the phone."},
      {4, ""},
      {5, " User identification of the key ?"},
      {6, " Alice"}},
     7},
    {"FingerprintEmpty", FingerprintForm, {""}, "pgp -kvc \"\""},

    {"SignWithSigner",
     SignKeyForm,
     {"Alice", "Bob"},
     "pgp -ks \"Bob\" -u \"Alice\" pubring.pgp",
     {{1, "                       Sign and certify a public key"},
      {3, " The default signature is the first one on your key ring. If you wish to use"},
      {4, " a different signature, enter the userid below."},
      {5, ""},
      {6, " User identification for signature (Enter = default) ?"},
      {7, " Alice"},
      {8, ""},
      {9, " User identification for key you are signing ?"},
      {10, " Bob"}},
     12},
    {"SignDefaultSigner", SignKeyForm, {"", "Bob"}, "pgp -ks \"Bob\""},
    {"SignEmpty", SignKeyForm, {"", ""}, "pgp -ks \"\""},

    {"RemoveSignature",
     RemoveSignatureForm,
     {"Bob", "friends.pgp"},
     "pgp -krs \"Bob\" friends.pgp",
     {{1, "                      Remove a signature from a userid"},
      {2, ""},
      {3, " User identification for key ?"},
      {4, " Bob"},
      {5, ""},
      {6, kDefaultRemove},
      {7, kAnother},
      {8, ""},
      {9, " Keyring file name (Enter = default) ? friends.pgp"}},
     11},
    {"RemoveSignatureEmpty", RemoveSignatureForm, {"", ""}, "pgp -krs \"\""},
    {"RemoveSignatureSwitchLikeKeyring",
     RemoveSignatureForm,
     {"Bob", "-ring.pgp"},
     "pgp -krs \"Bob\" ./-ring.pgp"},

    {"EditTrust",
     EditTrustForm,
     {"Bob"},
     "pgp -ke \"Bob\"",
     {{1, "                     Edit public key trust parameters"},
      {2, ""},
      {3, " User identification for key ?"},
      {4, " Bob"}},
     6},
    {"EditTrustEmpty", EditTrustForm, {""}, "pgp -ke \"\""},
    {"EditUserid",
     EditUseridForm,
     {"Bob"},
     "pgp -ke \"Bob\"",
     {{1, "              Edit userid, or pass phrase for a secret key"},
      {2, ""},
      {3, " User identification for key ?"},
      {4, " Bob"}},
     6},
    {"EditUseridEmpty", EditUseridForm, {""}, "pgp -ke \"\""},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FormCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

// Holds no state: each case builds its own machine and shell in the test body, so the cases do not
// depend on their order.
class KeyForm : public testing::TestWithParam<FormCase> {};

// The answers become a script of typed lines, the form runs on the headless machine until it
// returns or the script runs out, and then the command line, the screen and the cursor are
// compared with the case.
TEST_P(KeyForm, BuildsItsCommandLineFromItsAnswers) {
  const FormCase& c = GetParam();
  auto r = test::MakeRun(test::Lines(c.answers));
  // A leftover command shows that the form replaces the line. With an empty start, a form that
  // merely appended to it would pass too.
  r.shell->cmdLine = "pgp stale";
  test::Until(r, [&] { c.form(*r.shell); });
  // Status -1 means that the form returned by itself. This is an ASSERT because a form cut short
  // in the middle of its questions has no finished command line or screen worth comparing.
  ASSERT_EQ(r.status, -1) << "the form wanted more answers: " << r.message;
  EXPECT_EQ(r.shell->cmdLine, c.cmdLine);
  // Blanks at the left do count, so the position of a centred title is checked along with its
  // words.
  for (const auto& [row, text] : c.rows) EXPECT_EQ(Trimmed(r.Row(row)), text) << "row " << row;
  if (c.endRow) {
    // The end row differs between forms even after a similar last question: Add asks on row 3 and
    // ends on 4, ViewSignatures asks on row 6 and ends on 8.
    EXPECT_EQ(r.machine->screen().Row(), c.endRow);
  }
  // The form read exactly its answers: the next wait finds the script used up.
  test::Until(r, [&] { r.machine->PollKey(); });
  // Together with the -1 above this fixes the number of questions: an unread answer would give
  // PollKey a key, and the status would not be the one for a used-up script.
  EXPECT_EQ(r.status, kExitScriptDone);
}

// The case name becomes the last part of the test's name, as in
// Cases/KeyForm.BuildsItsCommandLineFromItsAnswers/CopyAll. GoogleTest therefore needs each name
// to be unique and made of letters and digits, without blanks or dashes.
INSTANTIATE_TEST_SUITE_P(Cases, KeyForm, testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

// A double quotation mark in a user id would end its quoted argument and start others; a user id
// that starts with "-" would be taken for a switch. Every user id question of the key forms
// refuses either at once with one line; no command line is made.
TEST(KeyForms, AUserIdTheLineCannotCarryIsRefusedWhereItIsTyped) {
  // With "Bob" "Mallory" typed without its outer marks, the remove form would build pgp -kr "Bob"
  // "Mallory", and Mallory would land in the place of the keyring file. Quoting does not help
  // against a leading dash, because the marks are gone once the line is split into arguments.
  const struct {
    const char* name;
    void (*form)(Shell&);
    // Those before the last must be acceptable, as they only lead to the question under test:
    // "Alice" or an empty signer brings the sign form to the key being signed.
    std::vector<std::string> answers;  // the last one is refused
    // The quotation mark cases rely on this default; a case about a leading dash has to name
    // kDashRefused itself.
    const char* said = kQuoteRefused;
  } cases[] = {
      {"remove", RemoveKeyForm, {"Bob\" \"Mallory"}},
      {"copy", CopyKeyForm, {"Bob\" -o \"evil"}},
      {"view contents", ViewKeyringForm, {"Bob \"Bobby\" Smith"}},
      {"compromise, your own id", CompromiseForm, {"Me\""}},
      {"fingerprint", FingerprintForm, {"a\"b"}},
      {"sign key: the signer", SignKeyForm, {"Alice\" -u \"Mallory"}},
      {"sign key: the key signed", SignKeyForm, {"", "Bob\" \"Mallory"}},
      {"remove a signature", RemoveSignatureForm, {"Bob\" \"x"}},
      {"edit trust", EditTrustForm, {"Bob\""}},
      {"edit user id", EditUseridForm, {"Bob\"Bobby\""}},
      {"copy: a switch", CopyKeyForm, {"-o"}, kDashRefused},
      {"remove: a switch", RemoveKeyForm, {"-kx"}, kDashRefused},
      {"view contents: a switch", ViewKeyringForm, {"-u"}, kDashRefused},
      {"sign key: a switch as the key signed", SignKeyForm, {"Alice", "-o"}, kDashRefused},
      {"edit trust: a lone dash", EditTrustForm, {"-"}, kDashRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ExpectRefused(c.form, c.answers, c.said);
  }
}

// The generate form asks nothing: it shows its advice, waits for any key and only then sets the
// command line; a mouse report is no key.
TEST(GenerateKeyForm, WaitsForAKeyBeforeItSetsTheCommandLine) {
  // The empty script and the mouse report must both leave the form waiting until the script is
  // used up. Space, F1 and Enter stand for "any key", a function key included.
  const struct {
    const char* script;
    bool returns;
  } cases[] = {
      {"", false},        {"mouse 300 100 1\n", false}, {"key Space\n", true},
      {"key F1\n", true}, {"key Enter\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto r = test::MakeRun(c.script);
    // Here the leftover command shows the order of steps: if the form set its line before waiting,
    // the two cases that never return would end with "pgp -kg" instead of "pgp stale".
    r.shell->cmdLine = "pgp stale";
    test::Until(r, [&] { GenerateKeyForm(*r.shell); });
    EXPECT_EQ(r.status, c.returns ? -1 : kExitScriptDone);
    EXPECT_EQ(r.shell->cmdLine, c.returns ? "pgp -kg" : "pgp stale");
    // The screen checks apply to every case, returned or not, so the advice has to be drawn before
    // the wait and still be there after the key.
    EXPECT_EQ(Trimmed(r.Row(1)), "                     Generate a public/private key pair");
    EXPECT_EQ(Trimmed(r.Row(3)), " Remember:");
    // Only the 13 characters of the label are compared; of the sample user id after it, the next
    // check wants no more than the end of its address.
    EXPECT_EQ(Trimmed(r.Row(9)).substr(0, 13), "   Example:  ");
    EXPECT_NE(r.Row(9).find("@example.org>"), std::string::npos);
    EXPECT_EQ(Trimmed(r.Row(11)), " <Press any key to continue>");
  }
}

}  // namespace
}  // namespace cd
