#include "arguments.h"

#include <gtest/gtest.h>

#include <set>

namespace pgp {
namespace {

// Names the tests treat as existing keyrings.
bool FakeKeyring(const std::string& name) {
  static const std::set<std::string> rings = {"friends.pgp", "ring.kbx"};
  return rings.count(name) > 0;
}

struct Line {
  std::vector<std::string> args;
  Op op;
  std::string file;
  std::vector<std::string> userIds;
  std::string signer, output, keyring;  // empty: not set
  bool wipe, eyesOnly, armor, allSigs, fingerprints;
};

void PrintTo(const Line& l, std::ostream* os) {
  *os << "pgp";
  for (const auto& a : l.args) *os << " [" << a << "]";
}

class ValidLine : public testing::TestWithParam<Line> {};

TEST_P(ValidLine, ParsesIntoRequest) {
  const Line& l = GetParam();
  ParseResult r = ParseCommandLine(l.args, FakeKeyring);
  ASSERT_TRUE(std::holds_alternative<Request>(r)) << std::get<std::string>(r);
  const Request& q = std::get<Request>(r);
  EXPECT_EQ(q.op, l.op);
  EXPECT_EQ(q.file, l.file);
  EXPECT_EQ(q.userIds, l.userIds);
  EXPECT_EQ(q.signer.value_or(""), l.signer);
  EXPECT_EQ(q.output.value_or(""), l.output);
  EXPECT_EQ(q.keyring.value_or(""), l.keyring);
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
        Line{{}, Op::Usage, "", {}, "", "", "", false, false, false, false, false},
        Line{{"-h"}, Op::Usage, "", {}, "", "", "", false, false, false, false, false},
        Line{{"-e", "letter.txt", "Alice Smith"},
             Op::Encrypt,
             "letter.txt",
             {"Alice Smith"},
             "",
             "",
             "",
             false,
             false,
             false,
             false,
             false},
        Line{{"-ewma", "letter.txt", "Alice"},
             Op::Encrypt,
             "letter.txt",
             {"Alice"},
             "",
             "",
             "",
             true,
             true,
             true,
             false,
             false},
        Line{{"-ema", "letter.txt", "Alice Smith"},
             Op::Encrypt,
             "letter.txt",
             {"Alice Smith"},
             "",
             "",
             "",
             false,
             true,
             true,
             false,
             false},
        Line{{"-ew", "report.txt", "Alice", "Bob Jones", ""},
             Op::Encrypt,
             "report.txt",
             {"Alice", "Bob Jones", ""},
             "",
             "",
             "",
             true,
             false,
             false,
             false,
             false},
        Line{{"-e", "-x", "Alice"},
             Op::Encrypt,
             "-x",
             {"Alice"},
             "",
             "",
             "",
             false,
             false,
             false,
             false,
             false},
        Line{{"-s", "memo.txt", "-u", "Carol"},
             Op::Sign,
             "memo.txt",
             {},
             "Carol",
             "",
             "",
             false,
             false,
             false,
             false,
             false},
        Line{{"-s", "memo.txt"},
             Op::Sign,
             "memo.txt",
             {},
             "",
             "",
             "",
             false,
             false,
             false,
             false,
             false},
        Line{{"-esa", "memo.txt"},
             Op::SignEncrypt,
             "memo.txt",
             {},
             "",
             "",
             "",
             false,
             false,
             true,
             false,
             false},
        Line{{"-es", "memo.txt", "-u", "n"},
             Op::SignEncrypt,
             "memo.txt",
             {},
             "n",
             "",
             "",
             false,
             false,
             false,
             false,
             false},
        Line{{"-c", "notes.txt"},
             Op::Conventional,
             "notes.txt",
             {},
             "",
             "",
             "",
             false,
             false,
             false,
             false,
             false},
        Line{{"-sb", "setup.exe", "-u", "Carol Jones"},
             Op::DetachSign,
             "setup.exe",
             {},
             "Carol Jones",
             "",
             "",
             false,
             false,
             false,
             false,
             false},
        Line{{"-m", "letter.pgp"},
             Op::ShowOnly,
             "letter.pgp",
             {},
             "",
             "",
             "",
             false,
             false,
             false,
             false,
             false},
        Line{{"letter.pgp"},
             Op::Decrypt,
             "letter.pgp",
             {},
             "",
             "",
             "",
             false,
             false,
             false,
             false,
             false},
        Line{{"letter.pgp", "-o", "letter.txt"},
             Op::Decrypt,
             "letter.pgp",
             {},
             "",
             "letter.txt",
             "",
             false,
             false,
             false,
             false,
             false},
        Line{{"--", "-x.pgp"},
             Op::Decrypt,
             "-x.pgp",
             {},
             "",
             "",
             "",
             false,
             false,
             false,
             false,
             false},
        Line{{"-b", "signed.pgp"},
             Op::Split,
             "signed.pgp",
             {},
             "",
             "",
             "",
             false,
             false,
             false,
             false,
             false},
        Line{{"-kg"}, Op::KeyGenerate, "", {}, "", "", "", false, false, false, false, false},
        Line{{"-ka", "key.asc"},
             Op::KeyAdd,
             "key.asc",
             {},
             "",
             "",
             "",
             false,
             false,
             false,
             false,
             false},
        Line{{"-kr", "Alice"},
             Op::KeyRemove,
             "",
             {"Alice"},
             "",
             "",
             "",
             false,
             false,
             false,
             false,
             false},
        Line{{"-kr", "Alice", "friends.pgp"},
             Op::KeyRemove,
             "",
             {"Alice"},
             "",
             "",
             "friends.pgp",
             false,
             false,
             false,
             false,
             false},
        Line{{"-kr", ""}, Op::KeyRemove, "", {""}, "", "", "", false, false, false, false, false},
        Line{{"-kxa", "Alice", "alice.asc"},
             Op::KeyExtract,
             "",
             {"Alice"},
             "",
             "alice.asc",
             "",
             false,
             false,
             true,
             false,
             false},
        Line{{"-kx", "Alice", "alice.pgp", "friends.pgp"},
             Op::KeyExtract,
             "",
             {"Alice"},
             "",
             "alice.pgp",
             "friends.pgp",
             false,
             false,
             false,
             false,
             false},
        // The second place is the key file written even when it names an existing keyring:
        // the keyring is only ever the third, after an empty key file answer too.
        Line{{"-kx", "Alice", "friends.pgp"},
             Op::KeyExtract,
             "",
             {"Alice"},
             "",
             "friends.pgp",
             "",
             false,
             false,
             false,
             false,
             false},
        Line{{"-kx", "Alice", "", "friends.pgp"},
             Op::KeyExtract,
             "",
             {"Alice"},
             "",
             "",
             "friends.pgp",
             false,
             false,
             false,
             false,
             false},
        Line{{"-kv"}, Op::KeyView, "", {}, "", "", "", false, false, false, false, false},
        Line{{"-kvv", "Alice", "friends.pgp"},
             Op::KeyView,
             "",
             {"Alice"},
             "",
             "",
             "friends.pgp",
             false,
             false,
             false,
             true,
             false},
        Line{{"-kv", "friends.pgp"},
             Op::KeyView,
             "",
             {},
             "",
             "",
             "friends.pgp",
             false,
             false,
             false,
             false,
             false},
        Line{{"-kv", "Alice"},
             Op::KeyView,
             "",
             {"Alice"},
             "",
             "",
             "",
             false,
             false,
             false,
             false,
             false},
        Line{{"-kvv"}, Op::KeyView, "", {}, "", "", "", false, false, false, true, false},
        Line{{"-kd", "Alice"},
             Op::KeyDisable,
             "",
             {"Alice"},
             "",
             "",
             "",
             false,
             false,
             false,
             false,
             false},
        Line{{"-kvc", ""}, Op::KeyView, "", {}, "", "", "", false, false, false, false, true},
        Line{{"-ks", "Bob"},
             Op::KeySign,
             "",
             {"Bob"},
             "",
             "",
             "",
             false,
             false,
             false,
             false,
             false},
        Line{{"-ks", "Bob", "-u", "Alice", "pubring.pgp"},
             Op::KeySign,
             "",
             {"Bob"},
             "Alice",
             "",
             "pubring.pgp",
             false,
             false,
             false,
             false,
             false},
        Line{{"-krs", "Bob", "friends.pgp"},
             Op::KeyRemoveSigs,
             "",
             {"Bob"},
             "",
             "",
             "friends.pgp",
             false,
             false,
             false,
             false,
             false},
        Line{{"-ke", ""}, Op::KeyEdit, "", {""}, "", "", "", false, false, false, false, false}));

// Only the first argument is a switch group: a name that starts with '-' in the place of a file,
// a key file, a keyring or a user id is that name, and -u and -o are switches only where a line
// carries them.
TEST(NamesInTheirPlaces, LookingLikeASwitchChangesNothing) {
  struct Case {
    std::vector<std::string> args;
    Op op;
    std::string file;
    std::vector<std::string> userIds;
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
    SCOPED_TRACE("pgp" + line);
    ParseResult r = ParseCommandLine(c.args, FakeKeyring);
    ASSERT_TRUE(std::holds_alternative<Request>(r)) << std::get<std::string>(r);
    const Request& q = std::get<Request>(r);
    EXPECT_EQ(q.op, c.op);
    EXPECT_EQ(q.file, c.file);
    EXPECT_EQ(q.userIds, c.userIds);
    EXPECT_EQ(q.signer.value_or(""), c.signer);
    EXPECT_EQ(q.output.value_or(""), c.output);
    EXPECT_EQ(q.keyring.value_or(""), c.keyring);
  }
}

using BadCase = std::pair<std::vector<std::string>, std::string>;
class BadLine : public testing::TestWithParam<BadCase> {};

TEST_P(BadLine, GivesOneLineError) {
  ParseResult r = ParseCommandLine(GetParam().first, FakeKeyring);
  ASSERT_TRUE(std::holds_alternative<std::string>(r));
  const std::string& msg = std::get<std::string>(r);
  EXPECT_NE(msg.find(GetParam().second), std::string::npos) << msg;
  EXPECT_EQ(msg.find('\n'), std::string::npos);
}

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
