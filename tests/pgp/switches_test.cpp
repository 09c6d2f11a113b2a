// The switch table is read by the parser and the help: every row must come out of both as its
// columns say. (That each row reaches its own command, switches_cli_test shows.)
#include "pgp/format/switches.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pgp/format/arguments.h"

namespace pgp {
namespace {

bool RingNamed(const std::string& name) { return name == "ring.kbx"; }

bool Has(unsigned set, unsigned bit) { return (set & bit) != 0; }

std::string Line(const std::vector<std::string>& args) {
  std::string line = "pgp";
  for (const auto& a : args) line += " [" + a + "]";
  return line;
}

// A full line for the row: every place it has filled, and every switch it takes given.
struct Filled {
  std::vector<std::string> args;
  Request expected;
};

Filled Fill(const Switch& s) {
  Filled f;
  Request& q = f.expected;
  q.op = s.op;
  q.armor = Has(s.means, kArmor);
  q.allSigs = Has(s.means, kAllSigs);
  q.fingerprints = Has(s.means, kFingerprints);
  if (*s.letters) f.args.push_back(std::string("-") + s.letters);
  if (Has(s.takes, kFile)) {
    f.args.push_back("f.txt");
    q.file = "f.txt";
  }
  if (!s.IsKeySwitch()) {
    if (Has(s.takes, kSigner)) {
      f.args.insert(f.args.end(), {"-u", "Carol"});
      q.signer = "Carol";
    }
    if (Has(s.takes, kOutput)) {
      f.args.insert(f.args.end(), {"-o", "out.txt"});
      q.output = "out.txt";
    }
  }
  switch (s.places) {
    case Places::Nothing:
      break;
    case Places::Recipients:
      f.args.insert(f.args.end(), {"Alice", "Bob"});
      q.userIds = {"Alice", "Bob"};
      break;
    case Places::Keyring:
      f.args.push_back("ring.kbx");
      q.keyring = "ring.kbx";
      break;
    case Places::KeyInRing:
    case Places::ViewedKeys:
      f.args.push_back("Alice");
      if (Has(s.takes, kSigner)) {
        f.args.insert(f.args.end(), {"-u", "Carol"});
        q.signer = "Carol";
      }
      f.args.push_back("ring.kbx");
      q.userIds = {"Alice"};
      q.keyring = "ring.kbx";
      break;
    case Places::KeyToFile:
      f.args.insert(f.args.end(), {"Alice", "key.asc", "ring.kbx"});
      q.userIds = {"Alice"};
      q.output = "key.asc";
      q.keyring = "ring.kbx";
      break;
  }
  return f;
}

TEST(SwitchTable, EveryRowParsesIntoItsCommand) {
  for (const Switch& s : kSwitches) {
    const Filled f = Fill(s);
    SCOPED_TRACE(Line(f.args));
    ParseResult r = ParseCommandLine(f.args, RingNamed);
    ASSERT_TRUE(std::holds_alternative<Request>(r)) << std::get<std::string>(r);
    const Request& q = std::get<Request>(r);
    const Request& e = f.expected;
    EXPECT_EQ(q.op, e.op);
    EXPECT_EQ(q.file, e.file);
    EXPECT_EQ(q.userIds, e.userIds);
    EXPECT_EQ(q.signer, e.signer);
    EXPECT_EQ(q.output, e.output);
    EXPECT_EQ(q.keyring, e.keyring);
    EXPECT_EQ(q.armor, e.armor);
    EXPECT_EQ(q.allSigs, e.allSigs);
    EXPECT_EQ(q.fingerprints, e.fingerprints);
    EXPECT_EQ(IsKeyCommand(q.op), s.IsKeySwitch());
  }
}

// What a message switch does not take is refused for what it is, and one place more than a row
// has is never taken silently.
TEST(SwitchTable, EveryRowRefusesWhatItDoesNotTake) {
  for (const Switch& s : kSwitches) {
    Filled f = Fill(s);
    std::vector<std::vector<std::string>> lines;
    std::vector<std::string> expected;
    if (!s.IsKeySwitch() && !Has(s.takes, kSigner)) {
      lines.push_back(f.args);
      lines.back().insert(lines.back().end(), {"-u", "Carol"});
      expected.push_back("The switch -u is only for signing.");
    }
    if (!s.IsKeySwitch() && !Has(s.takes, kOutput)) {
      lines.push_back(f.args);
      lines.back().insert(lines.back().end(), {"-o", "out.txt"});
      expected.push_back("The switch -o can't be used here.");
    }
    if (s.places != Places::Recipients) {
      lines.push_back(f.args);
      lines.back().push_back("extra");
      expected.push_back("Unexpected argument 'extra'.");
    }
    if (Has(s.takes, kFile) && *s.letters) {
      lines.push_back(f.args);
      lines.back().resize(1);
      expected.push_back("No file name given.");
    }
    for (size_t i = 0; i < lines.size(); ++i) {
      SCOPED_TRACE(Line(lines[i]));
      ParseResult r = ParseCommandLine(lines[i], RingNamed);
      ASSERT_TRUE(std::holds_alternative<std::string>(r));
      EXPECT_EQ(std::get<std::string>(r), expected[i]);
    }
  }
}

// The help is the table's lines between its first and last, each showing the row's letters; a
// row that has none is shown by the row before, of its own command, with its letters in
// brackets there ("-kx[a]" for -kxa).
TEST(SwitchTable, EveryRowShowsInTheHelp) {
  const std::string help = UsageText();
  std::vector<std::string> lines;
  std::istringstream in(help);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(), "Usage: pgp [switches] file [user IDs]");
  EXPECT_EQ(lines.back(), "The keyring \"pubring.pgp\" is the default one.");
  std::string shown;
  const Switch* before = nullptr;
  for (const Switch& s : kSwitches) {
    SCOPED_TRACE(std::string("-") + s.letters);
    const std::string self = *s.letters ? std::string("pgp -") + s.letters : "pgp file";
    if (s.usage) {
      EXPECT_EQ(std::string(s.usage).rfind(self, 0), 0u) << s.usage;
      shown += std::string("  ") + s.usage + "\n";
    } else {
      ASSERT_NE(before, nullptr);
      EXPECT_EQ(before->op, s.op);
      std::string word = before->usage;
      word = word.substr(0, word.find(' ', 4));
      std::erase(word, '[');
      std::erase(word, ']');
      EXPECT_EQ(word, std::string("pgp -") + s.letters);
    }
    if (s.usage) before = &s;
  }
  EXPECT_EQ(help, lines.front() + "\n" + shown + lines.back() + "\n");
}

// The parser finds a -k switch by its letters and the help shows each group once.
TEST(SwitchTable, EachLetterGroupIsOneRows) {
  std::set<std::string> letters;
  for (const Switch& s : kSwitches) EXPECT_TRUE(letters.insert(s.letters).second) << s.letters;
}

}  // namespace
}  // namespace pgp
