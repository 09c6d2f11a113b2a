/*
 * Checks how a command line, already split into arguments, becomes either a request or a one-line
 * error. ParseCommandLine returns a variant holding one of the two, and asks a callback which
 * names are existing keyrings, so the tests need no files. One table of lines is compared field by
 * field with the expected request, a second does the same for names that look like switches, and a
 * third lists lines that must be refused with a piece of their message. Each test first asserts
 * which alternative the variant holds, because the std::get after it depends on that.
 */
#include "pgp/format/arguments.h"

#include <gtest/gtest.h>

#include <set>

namespace pgp {
namespace {

// Names the tests treat as existing keyrings.
bool FakeKeyring(const std::string& name) {
  // Names outside this set count as missing files, among them secring.pgp and pubring.pgp, which
  // some lines still expect to be taken as keyrings.
  static const std::set<std::string> rings = {"friends.pgp", "ring.kbx"};
  return rings.count(name) > 0;
}

// One command line with the request it must give. A case names only the fields that matter and the
// rest must then be unset or false, so a switch with an unwanted side effect fails too. Designated
// initialisers have to follow the order of declaration. A case that left out op would expect the
// enumerator with value zero.
struct Line {
  std::vector<std::string> args;
  Op op;
  std::string file{};
  std::vector<std::string> userIds{};
  std::string signer{}, output{}, keyring{};  // empty: not set
  bool wipe = false, eyesOnly = false, armor = false, allSigs = false, fingerprints = false;
};

// GoogleTest finds this by its name and parameter type and uses it to show a failing case. The
// brackets keep empty and spaced arguments visible: a removal with an empty name prints as pgp
// [-kr] [].
void PrintTo(const Line& l, std::ostream* os) {
  *os << "pgp";
  for (const auto& a : l.args) *os << " [" << a << "]";
}

class ValidLine : public testing::TestWithParam<Line> {};

TEST_P(ValidLine, ParsesIntoRequest) {
  const Line& l = GetParam();
  ParseResult r = ParseCommandLine(l.args, FakeKeyring);
  // The streamed std::get is evaluated only when the assertion fails, and then the variant does
  // hold the message; on a valid line it would throw.
  ASSERT_TRUE(std::holds_alternative<Request>(r)) << std::get<std::string>(r);
  const Request& q = std::get<Request>(r);
  EXPECT_EQ(q.op, l.op);
  EXPECT_EQ(q.file, l.file);
  // Order and empty entries count: "Alice", "Bob Jones" and "" after the file must stay three user
  // ids, the last one empty.
  EXPECT_EQ(q.userIds, l.userIds);
  EXPECT_EQ(q.signer.value_or(""), l.signer);
  // The output has two sources: the value after -o when decrypting, and the second name after -kx
  // when extracting a key.
  EXPECT_EQ(q.output.value_or(""), l.output);
  // For -kv a lone name may be either thing: friends.pgp is a keyring and Alice a user id. With
  // two names the second is the keyring.
  EXPECT_EQ(q.keyring.value_or(""), l.keyring);
  // The flags come from letters in the first argument: -ewma is encryption with w for wipe, m for
  // eyesOnly and a for armor. A second v, as in -kvv, sets allSigs, and the c in -kvc sets
  // fingerprints.
  EXPECT_EQ(q.wipe, l.wipe);
  EXPECT_EQ(q.eyesOnly, l.eyesOnly);
  EXPECT_EQ(q.armor, l.armor);
  EXPECT_EQ(q.allSigs, l.allSigs);
  EXPECT_EQ(q.fingerprints, l.fingerprints);
}

// Every shape of line the menu shell's forms build, already split into arguments.
INSTANTIATE_TEST_SUITE_P(
    FormLines, ValidLine,
    testing::Values(
        Line{.args = {}, .op = Op::Usage}, Line{.args = {"-h"}, .op = Op::Usage},
        Line{.args = {"-e", "letter.txt", "Alice Smith"},
             .op = Op::Encrypt,
             .file = "letter.txt",
             .userIds = {"Alice Smith"}},
        Line{.args = {"-ewma", "letter.txt", "Alice"},
             .op = Op::Encrypt,
             .file = "letter.txt",
             .userIds = {"Alice"},
             .wipe = true,
             .eyesOnly = true,
             .armor = true},
        Line{.args = {"-ema", "letter.txt", "Alice Smith"},
             .op = Op::Encrypt,
             .file = "letter.txt",
             .userIds = {"Alice Smith"},
             .eyesOnly = true,
             .armor = true},
        Line{.args = {"-ew", "report.txt", "Alice", "Bob Jones", ""},
             .op = Op::Encrypt,
             .file = "report.txt",
             .userIds = {"Alice", "Bob Jones", ""},
             .wipe = true},
        Line{.args = {"-e", "-x", "Alice"}, .op = Op::Encrypt, .file = "-x", .userIds = {"Alice"}},
        Line{.args = {"-s", "memo.txt", "-u", "Carol"},
             .op = Op::Sign,
             .file = "memo.txt",
             .signer = "Carol"},
        Line{.args = {"-s", "memo.txt"}, .op = Op::Sign, .file = "memo.txt"},
        Line{
            .args = {"-esa", "memo.txt"}, .op = Op::SignEncrypt, .file = "memo.txt", .armor = true},
        Line{.args = {"-es", "memo.txt", "-u", "n"},
             .op = Op::SignEncrypt,
             .file = "memo.txt",
             .signer = "n"},
        Line{.args = {"-c", "notes.txt"}, .op = Op::Conventional, .file = "notes.txt"},
        Line{.args = {"-sb", "setup.exe", "-u", "Carol Jones"},
             .op = Op::DetachSign,
             .file = "setup.exe",
             .signer = "Carol Jones"},
        Line{.args = {"-m", "letter.pgp"}, .op = Op::ShowOnly, .file = "letter.pgp"},
        Line{.args = {"letter.pgp"}, .op = Op::Decrypt, .file = "letter.pgp"},
        Line{.args = {"letter.pgp", "-o", "letter.txt"},
             .op = Op::Decrypt,
             .file = "letter.pgp",
             .output = "letter.txt"},
        Line{.args = {"--", "-x.pgp"}, .op = Op::Decrypt, .file = "-x.pgp"},
        Line{.args = {"-b", "signed.pgp"}, .op = Op::Split, .file = "signed.pgp"},
        Line{.args = {"-kg"}, .op = Op::KeyGenerate},
        Line{.args = {"-ka", "key.asc"}, .op = Op::KeyAdd, .file = "key.asc"},
        Line{.args = {"-kr", "Alice"}, .op = Op::KeyRemove, .userIds = {"Alice"}},
        Line{.args = {"-kr", "Alice", "friends.pgp"},
             .op = Op::KeyRemove,
             .userIds = {"Alice"},
             .keyring = "friends.pgp"},
        Line{.args = {"-kr", ""}, .op = Op::KeyRemove, .userIds = {""}},
        Line{.args = {"-kxa", "Alice", "alice.asc"},
             .op = Op::KeyExtract,
             .userIds = {"Alice"},
             .output = "alice.asc",
             .armor = true},
        Line{.args = {"-kx", "Alice", "alice.pgp", "friends.pgp"},
             .op = Op::KeyExtract,
             .userIds = {"Alice"},
             .output = "alice.pgp",
             .keyring = "friends.pgp"},
        // The second place is the key file written even when it names an existing keyring:
        // the keyring is only ever the third, after an empty key file answer too.
        Line{.args = {"-kx", "Alice", "friends.pgp"},
             .op = Op::KeyExtract,
             .userIds = {"Alice"},
             .output = "friends.pgp"},
        Line{.args = {"-kx", "Alice", "", "friends.pgp"},
             .op = Op::KeyExtract,
             .userIds = {"Alice"},
             .keyring = "friends.pgp"},
        Line{.args = {"-kv"}, .op = Op::KeyView},
        Line{.args = {"-kvv", "Alice", "friends.pgp"},
             .op = Op::KeyView,
             .userIds = {"Alice"},
             .keyring = "friends.pgp",
             .allSigs = true},
        Line{.args = {"-kv", "friends.pgp"}, .op = Op::KeyView, .keyring = "friends.pgp"},
        // A lone name with the keyring extension is the keyring even where no such file is
        // here (the secret keyring, a keyring in another folder); a bare ".pgp" is a name.
        Line{.args = {"-kv", "secring.pgp"}, .op = Op::KeyView, .keyring = "secring.pgp"},
        Line{.args = {"-kvv", "../old/KEYS.PGP"},
             .op = Op::KeyView,
             .keyring = "../old/KEYS.PGP",
             .allSigs = true},
        Line{.args = {"-kv", "old/.pgp"}, .op = Op::KeyView, .userIds = {"old/.pgp"}},
        Line{.args = {"-kv", "Alice"}, .op = Op::KeyView, .userIds = {"Alice"}},
        Line{.args = {"-kvv"}, .op = Op::KeyView, .allSigs = true},
        Line{.args = {"-kd", "Alice"}, .op = Op::KeyDisable, .userIds = {"Alice"}},
        Line{.args = {"-kvc", ""}, .op = Op::KeyView, .fingerprints = true},
        Line{.args = {"-ks", "Bob"}, .op = Op::KeySign, .userIds = {"Bob"}},
        Line{.args = {"-ks", "Bob", "-u", "Alice", "pubring.pgp"},
             .op = Op::KeySign,
             .userIds = {"Bob"},
             .signer = "Alice",
             .keyring = "pubring.pgp"},
        Line{.args = {"-krs", "Bob", "friends.pgp"},
             .op = Op::KeyRemoveSigs,
             .userIds = {"Bob"},
             .keyring = "friends.pgp"},
        Line{.args = {"-ke", ""}, .op = Op::KeyEdit, .userIds = {""}}));

// Only the first argument is a switch group: a name that starts with '-' in the place of a file,
// a key file, a keyring or a user id is that name, and -u and -o are switches only where a line
// carries them.
TEST(NamesInTheirPlaces, LookingLikeASwitchChangesNothing) {
  struct Case {
    std::vector<std::string> args;
    Op op;
    std::string file;
    std::vector<std::string> userIds;
    // An empty string means that the request must not carry the value, since the comparisons below
    // turn an unset one into "".
    std::string signer, output, keyring;
  } cases[] = {
      {{"./-kx"}, Op::Decrypt, "./-kx", {}, "", "", ""},
      {{"-m", "-kx"}, Op::ShowOnly, "-kx", {}, "", "", ""},
      {{"-b", "-kg"}, Op::Split, "-kg", {}, "", "", ""},
      {{"./-kx", "-o", "-kx"}, Op::Decrypt, "./-kx", {}, "", "-kx", ""},
      {{"-s", "-kx", "-u", "-kg"}, Op::Sign, "-kx", {}, "-kg", "", ""},
      {{"-ka", "-kx", "-o"}, Op::KeyAdd, "-kx", {}, "", "", "-o"},
      {{"-kx", "Alice", "-o"}, Op::KeyExtract, "", {"Alice"}, "", "-o", ""},
      {{"-kx", "-u", "-kx", "-o"}, Op::KeyExtract, "", {"-u"}, "", "-kx", "-o"},
      {{"-kv", "-kx"}, Op::KeyView, "", {"-kx"}, "", "", ""},
      {{"-kvv", "-o", "-u"}, Op::KeyView, "", {"-o"}, "", "", "-u"},
      {{"-kr", "-o", "-kx"}, Op::KeyRemove, "", {"-o"}, "", "", "-kx"},
      {{"-kd", "-u", "Alice"}, Op::KeyDisable, "", {"-u"}, "", "", "Alice"},
      {{"-ks", "Bob", "-u", "-o", "-kx"}, Op::KeySign, "", {"Bob"}, "-o", "", "-kx"},
      {{"-ks", "-u", "-u", "Alice"}, Op::KeySign, "", {"-u"}, "Alice", "", ""},
      {{"-ks", "Bob", "-o"}, Op::KeySign, "", {"Bob"}, "", "", "-o"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += " [" + a + "]";
    // Names the line in every failure below it. That matters for the ASSERT, which ends the whole
    // test and leaves the later lines unchecked.
    SCOPED_TRACE("pgp" + line);
    ParseResult r = ParseCommandLine(c.args, FakeKeyring);
    ASSERT_TRUE(std::holds_alternative<Request>(r)) << std::get<std::string>(r);
    const Request& q = std::get<Request>(r);
    EXPECT_EQ(q.op, c.op);
    EXPECT_EQ(q.file, c.file);
    // The user id place is filled before switches are looked for: in -ks -u -u Alice the first -u
    // is the key to sign, the second is the switch and Alice its value.
    EXPECT_EQ(q.userIds, c.userIds);
    // Whatever follows a working -u is its value, even another switch: -ks Bob -u -o -kx gives the
    // signer -o and leaves -kx as the keyring.
    EXPECT_EQ(q.signer.value_or(""), c.signer);
    EXPECT_EQ(q.output.value_or(""), c.output);
    // Here the place decides, not the callback: -kvv -o -u makes -u the keyring although
    // FakeKeyring does not know it.
    EXPECT_EQ(q.keyring.value_or(""), c.keyring);
  }
}

using BadCase = std::pair<std::vector<std::string>, std::string>;
// Each parameter pairs the arguments with a piece of the message they must produce.
class BadLine : public testing::TestWithParam<BadCase> {};

TEST_P(BadLine, GivesOneLineError) {
  ParseResult r = ParseCommandLine(GetParam().first, FakeKeyring);
  ASSERT_TRUE(std::holds_alternative<std::string>(r));
  const std::string& msg = std::get<std::string>(r);
  // Only a piece has to match, so the wording around it may change without touching the table.
  EXPECT_NE(msg.find(GetParam().second), std::string::npos) << msg;
  // An argument quoted in the message could bring its own line break, so control characters are
  // replaced: in the case with an escape and a line end both turn into '?', which gives -?[2J?.
  EXPECT_EQ(msg.find('\n'), std::string::npos);
}

// Known letters do not make a known group: -ee and -ec are refused although -e and -c work alone.
// Order matters as well: -ks Bob -u Alice pubring.pgp is valid, but in -ks Bob ring -u A the
// keyring place is already filled, so -u is one argument too many. For -c, which does not sign, -u
// gets a message of its own instead of the one for an extra argument.
INSTANTIATE_TEST_SUITE_P(
    Errors, BadLine,
    testing::Values(
        std::make_pair(std::vector<std::string>{"-x"}, "Unknown switch -x"),
        std::make_pair(std::vector<std::string>{"-kq", "Alice"}, "Unknown switch"),
        std::make_pair(std::vector<std::string>{"-ee", "f", "A"}, "Unknown switch"),
        std::make_pair(std::vector<std::string>{"-ec", "f", "A"}, "Unknown switch"),
        std::make_pair(std::vector<std::string>{"-c"}, "No file name"),
        std::make_pair(std::vector<std::string>{"-m"}, "No file name"),
        std::make_pair(std::vector<std::string>{"-ka", ""}, "No file name"),
        std::make_pair(std::vector<std::string>{"-s", "f", "-u"}, "needs a value"),
        std::make_pair(std::vector<std::string>{"-c", "f", "-u", "A"}, "only for signing"),
        std::make_pair(std::vector<std::string>{"-c", "f", "extra"}, "Unexpected argument 'extra'"),
        std::make_pair(std::vector<std::string>{"-kg", "Alice"}, "Unexpected argument"),
        std::make_pair(std::vector<std::string>{"-kr", "A", "r", "x"}, "Unexpected argument 'x'"),
        // A switch after the file positions is no switch: the line is refused, nothing runs.
        std::make_pair(std::vector<std::string>{"./-kx", "-kx"}, "Unexpected argument '-kx'"),
        std::make_pair(std::vector<std::string>{"-m", "f", "-kx"}, "Unexpected argument '-kx'"),
        std::make_pair(std::vector<std::string>{"-ks", "Bob", "ring", "-u", "A"},
                       "Unexpected argument '-u'"),
        std::make_pair(std::vector<std::string>{"-kx", "A", "f", "r", "-kv"},
                       "Unexpected argument '-kv'"),
        std::make_pair(std::vector<std::string>{"-ks", "Bob", "-u"}, "needs a value"),
        // Control characters never reach the terminal from a message.
        std::make_pair(std::vector<std::string>{"-\x1b[2J\n"}, "Unknown switch -?[2J?"),
        std::make_pair(std::vector<std::string>{"-c", "f", "a\nb"}, "Unexpected argument 'a?b'")));

}  // namespace
}  // namespace pgp
