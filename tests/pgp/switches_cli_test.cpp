// Every row of the switch table reaches its own command: a line for each switch, run without a
// terminal in one key home, says what only that command says.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "pgp/format/switches.h"
#include "pgp/gpg_home.h"

namespace pgptest {
namespace {

const char kAlice[] = "Alice Test <alice@example.org>";

struct Reached {
  const char* letters;  // the row's
  std::vector<std::string> args;
  std::string said;          // in its output
  std::string notSaid = "";  // not in its output: what a switch of the same command adds
  std::string written = "";  // a file it leaves in the work folder
};

TEST(SwitchTable, EveryRowReachesItsCommand) {
  GpgHome home;
  home.AddKey(kAlice);
  WriteFile(home.File("f.txt"), "the text\n");
  ASSERT_EQ(home.Gpg({"--batch", "--yes", "--output", home.File("signed.pgp"), "--sign",
                      home.File("f.txt")})
                .exitCode,
            0);
  ASSERT_EQ(home.Gpg({"--batch", "--yes", "--armor", "--output", home.File("alice.asc"), "--export",
                      "Alice"})
                .exitCode,
            0);
  const std::string good = "Good signature from user \"" + std::string(kAlice) + "\"";
  const std::string copied = "Key for user ID \"" + std::string(kAlice) + "\" copied to file ";
  // Without a terminal every question goes unanswered: each command then says its own no.
  const Reached rows[] = {
      {"e", {"-e", "f.txt", "-o", "e.pgp", "Alice"}, "Ciphertext file: e.pgp", "", "e.pgp"},
      {"s", {"-s", "f.txt", "-o", "s.pgp"}, "Signed file: s.pgp", "", "s.pgp"},
      {"es", {"-es", "f.txt", "-o", "es.pgp", "Alice"}, "Ciphertext file: es.pgp", "", "es.pgp"},
      {"c", {"-c", "f.txt", "-o", "c.pgp"}, "No pass phrase given; nothing encrypted."},
      {"sb", {"-sb", "f.txt", "-o", "f.sig"}, "Signature certificate: f.sig", "", "f.sig"},
      {"", {"signed.pgp", "-o", "out.txt"}, "Plaintext filename: out.txt", "", "out.txt"},
      {"m", {"-m", "signed.pgp"}, "the text\n" + good, "Plaintext filename"},
      {"b",
       {"-b", "signed.pgp", "-o", "split"},
       "Signature certificate: split.sig",
       "",
       "split.sig"},
      {"kg", {"-kg"}, "No user ID given; no key made."},
      {"ka", {"-ka", "alice.asc"}, "Keys found in 'alice.asc': 1."},
      {"kr", {"-kr", "Alice"}, "Key not removed."},
      {"kx", {"-kx", "Alice", "k1"}, copied + "'k1.pgp'.", "", "k1.pgp"},
      {"kxa", {"-kxa", "Alice", "k2"}, copied + "'k2.asc'.", "", "k2.asc"},
      {"kv", {"-kv", "Alice"}, "1 matching key(s) found.", "Key fingerprint"},
      {"kvv", {"-kvv", "Alice"}, "\nsig ", "Key fingerprint"},
      {"kvc", {"-kvc", "Alice"}, "Key fingerprint = ", "\nsig "},
      {"ks", {"-ks", "Alice"}, "Key not certified."},
      {"krs", {"-krs", "Alice"}, "carries no signatures but its own; nothing to remove."},
      {"ke", {"-ke", "Alice"}, "Nothing changed."},
      {"kd", {"-kd", "Alice"}, "No certificate issued."},
  };
  std::set<std::string> lined;
  for (const Reached& r : rows) lined.insert(r.letters);
  for (const pgp::Switch& s : pgp::kSwitches)
    EXPECT_TRUE(lined.count(s.letters)) << "no line for -" << s.letters;
  for (const Reached& r : rows) {
    SCOPED_TRACE(std::string("-") + r.letters);
    RunResult run = home.Pgp(r.args);
    EXPECT_TRUE(Has(run.output, r.said)) << run.output;
    EXPECT_FALSE(Has(run.output, "Usage: pgp")) << run.output;
    if (!r.notSaid.empty()) {
      EXPECT_FALSE(Has(run.output, r.notSaid)) << run.output;
    }
    if (!r.written.empty()) {
      EXPECT_TRUE(Exists(home.File(r.written)));
    }
  }
}

// A keyring named is read by every key command but -ka, which adds to it and may make it: a
// missing one refuses the others before anything runs, whatever places they have before it.
TEST(SwitchTable, OnlyAddingKeysTakesAKeyringThatIsNotThere) {
  GpgHome home;
  home.AddKey(kAlice);
  ASSERT_EQ(home.Gpg({"--batch", "--yes", "--armor", "--output", home.File("alice.asc"), "--export",
                      "Alice"})
                .exitCode,
            0);
  int lines = 0;
  for (const pgp::Switch& s : pgp::kSwitches) {
    std::vector<std::string> args = {std::string("-") + s.letters};
    switch (s.places) {
      case pgp::Places::Keyring:
        args.insert(args.end(), {"alice.asc", "new.pgp"});
        break;
      case pgp::Places::KeyInRing:
      case pgp::Places::ViewedKeys:
        args.insert(args.end(), {"Alice", "nosuch.pgp"});
        break;
      case pgp::Places::KeyToFile:
        args.insert(args.end(), {"Alice", "copy", "nosuch.pgp"});
        break;
      case pgp::Places::Nothing:
      case pgp::Places::Recipients:
        continue;  // no keyring to name
    }
    SCOPED_TRACE(args[0]);
    ++lines;
    RunResult run = home.Pgp(args);
    if (s.places == pgp::Places::Keyring) {
      EXPECT_EQ(run.exitCode, 0) << run.output;
      EXPECT_TRUE(Has(run.output, "Added to the key ring 'new.pgp': 1 new key(s)")) << run.output;
      continue;
    }
    EXPECT_NE(run.exitCode, 0);
    EXPECT_TRUE(Has(run.output, "Keyring file 'nosuch.pgp' does not exist.\n")) << run.output;
    EXPECT_FALSE(Exists(home.File("nosuch.pgp")));
    EXPECT_FALSE(Exists(home.File("copy.pgp")));
  }
  EXPECT_TRUE(Exists(home.File("new.pgp")));
  // -ka, -kr, -kx, -kxa, the three views, -ks, -krs, -ke and -kd.
  EXPECT_EQ(lines, 11);
}

}  // namespace
}  // namespace pgptest
