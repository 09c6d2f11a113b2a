// What our pgp says about keys, on a terminal of 80 columns: the keys looked up before the
// output is asked about, a blank user ID refused at once, the revoked mark kept whole, each key
// an add names, and the PGP 2 keyrings beside GnuPG's agreeing with it.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "pgp/gpg_home.h"
#include "pgp/pgp2_material.h"

namespace pgptest {
namespace {

namespace fs = std::filesystem;

const char kAlice[] = "Alice Test <alice@example.org>";

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The lines of text that start with start.
size_t CountLines(const std::string& text, const std::string& start) {
  size_t n = 0;
  for (const auto& l : LinesOf(text)) n += l.rfind(start, 0) == 0;
  return n;
}

class KeyLines : public testing::Test {
 protected:
  KeyLines() : root(fs::path(home.home).parent_path().string()) {}
  PtySession Pty(const std::vector<std::string>& args,
                 std::map<std::string, std::string> env = {}) {
    if (env.empty()) env = home.Env();
    return PtySession(PgpArgv(args), home.work, env);
  }
  // Revokes a key with the certificate gpg made for it.
  void Revoke(const std::string& fpr) {
    std::string rev = ReadFile(home.home + "/openpgp-revocs.d/" + fpr + ".rev");
    ASSERT_NE(rev.find("-----BEGIN"), std::string::npos);
    WriteFile(home.File("rev.asc"), rev.substr(rev.find("-----BEGIN")));
    ASSERT_EQ(home.Gpg({"--batch", "--import", home.File("rev.asc")}).exitCode, 0);
  }
  GpgHome home;
  std::string root;
};

// A key that is not there, or can't be used, is said before any question about an output file
// that exists, and the file is left as it was; with every key there the question comes.
TEST_F(KeyLines, KeysAreLookedUpBeforeTheOutputIsAskedAbout) {
  home.AddKey(kAlice);
  Revoke(home.AddKey("Rita Revoked <rita@example.org>"));
  WriteFile(home.File("msg.txt"), "hello\n");
  struct Case {
    std::vector<std::string> args;
    std::string output;
    std::string reason;  // the last line; empty: the question is asked
  } cases[] = {
      {{"-e", "msg.txt", "fred"}, "msg.txt.pgp", "No public key found for user ID \"fred\"."},
      {{"-ea", "msg.txt", "Alice", "fred"},
       "msg.txt.asc",
       "No public key found for user ID \"fred\"."},
      {{"-e", "msg.txt", "Rita"},
       "msg.txt.pgp",
       "The key for user ID \"Rita\" can't be used: it has been revoked."},
      {{"-es", "msg.txt", "Alice", "-u", "nobody"},
       "msg.txt.pgp",
       "No secret key found for user ID \"nobody\"."},
      {{"-s", "msg.txt", "-u", "nobody"},
       "msg.txt.pgp",
       "No secret key found for user ID \"nobody\"."},
      {{"-sb", "msg.txt", "-u", "nobody"},
       "msg.txt.sig",
       "No secret key found for user ID \"nobody\"."},
      {{"-e", "msg.txt", "Alice"}, "msg.txt.pgp", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[2]);
    WriteFile(home.File(c.output), "an older file\n");
    PtySession s = Pty(c.args);
    if (c.reason.empty()) {
      ASSERT_TRUE(s.Expect("Output file '" + c.output + "' already exists. Overwrite (y/N)? "))
          << s.Output();
      s.SendLine("n");
      ASSERT_TRUE(s.Expect("Enter a new file name (Enter = cancel): ")) << s.Output();
      s.SendLine("");
      EXPECT_NE(s.Wait(), 0) << s.Output();
      EXPECT_EQ(LastLine(s.Output()), "Output file '" + c.output + "' was not overwritten.");
    } else {
      EXPECT_NE(s.Wait(), 0) << s.Output();
      EXPECT_FALSE(Has(s.Output(), "Overwrite")) << s.Output();
      EXPECT_FALSE(Has(s.Output(), "new file name")) << s.Output();
      EXPECT_EQ(AsOneLine(LastLine(s.Output())), c.reason) << s.Output();
    }
    EXPECT_EQ(ReadFile(home.File(c.output)), "an older file\n");
  }
  // No older file: no question, and gpg's run says the same of a missing key.
  fs::remove(home.File("msg.txt.pgp"));
  RunResult r = home.Pgp({"-e", "msg.txt", "fred"});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_EQ(LastLine(r.output), "No public key found for user ID \"fred\".") << r.output;
  EXPECT_FALSE(Exists(home.File("msg.txt.pgp")));
}

// A blank user ID is refused as soon as it is typed and asked for again; the pass phrase is asked
// once, for the user ID that names someone. Blank after blank ends with no key made and no pass
// phrase asked.
TEST_F(KeyLines, BlankUserIdIsRefusedAtOnceAndAskedAgain) {
  {
    PtySession s = Pty({"-kg"});
    for (const char* blank : {"   ", ""}) {
      ASSERT_TRUE(s.Expect("Enter a user ID for your public key: ")) << s.Output();
      s.SendLine(blank);
      ASSERT_TRUE(s.ExpectWords("A user ID can't be blank: type your name and e-mail address."))
          << s.Output();
    }
    ASSERT_TRUE(s.Expect("Enter a user ID for your public key: ")) << s.Output();
    s.SendLine("Gina Gen <gina@example.org>");
    ASSERT_TRUE(s.Expect("Enter pass phrase: ")) << s.Output();
    s.SendLine("pw");
    ASSERT_TRUE(s.Expect("Enter same pass phrase again: ")) << s.Output();
    s.SendLine("pw");
    ASSERT_TRUE(s.Expect("Key generation completed.")) << s.Output();
    EXPECT_EQ(s.Wait(), 0) << s.Output();
    EXPECT_EQ(Count(s.Output(), "Enter pass phrase: "), 1u) << s.Output();
    EXPECT_FALSE(Has(s.Output(), "Invalid user ID")) << s.Output();
  }
  std::string secret = home.Gpg({"--with-colons", "--list-secret-keys"}).output;
  EXPECT_TRUE(Has(secret, "Gina Gen <gina@example.org>")) << secret;
  EXPECT_EQ(CountLines(secret, "uid:"), 1u) << secret;

  PtySession s = Pty({"-kg"});
  // (Tab is no blank here: at a user id question it completes one.)
  for (const char* blank : {" ", "  ", "    "}) {
    ASSERT_TRUE(s.Expect("Enter a user ID for your public key: ")) << s.Output();
    s.SendLine(blank);
  }
  EXPECT_NE(s.Wait(), 0) << s.Output();
  EXPECT_EQ(LastLine(s.Output()), "No user ID given; no key made.");
  EXPECT_FALSE(Has(s.Output(), "pass phrase: ")) << s.Output();
  EXPECT_EQ(CountLines(home.Gpg({"--with-colons", "--list-secret-keys"}).output, "sec:"), 1u);
}

// At 80 columns a revoked key's line that is too long breaks before its mark, never inside it:
// on GnuPG's keyring and on a PGP 2 one.
TEST_F(KeyLines, RevokedMarkIsKeptWholeWhereTheLineBreaks) {
  // 37 columns of type, size, key ID and date, then 31 of user ID: the mark can't follow whole.
  const std::string rita = "Revoked Rita <rita@example.org>";
  const std::string fpr = home.AddKey(rita);
  Revoke(fpr);
  const std::string dir = root + "/ring";
  fs::create_directories(dir);
  ASSERT_EQ(RunCaptured({PGP2_KEYGEN, "--revoked", "Revoked Ravi <ravi@old.example>",
                         dir + "/pubring.pgp", dir + "/secring.pgp"},
                        {})
                .exitCode,
            0);
  const std::vector<std::string> cases[] = {{"-kv", "Rita"}, {"-kv", dir + "/pubring.pgp"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args[1]);
    PtySession s = Pty(args);
    EXPECT_EQ(s.Wait(), 0) << s.Output();
    size_t whole = 0;
    for (const auto& line : LinesOf(s.Output())) {
      EXPECT_LE(line.size(), 80u) << line;
      if (!Has(line, "***")) continue;
      EXPECT_TRUE(line.ends_with("*** KEY REVOKED ***")) << s.Output();
      // The line after the user ID holds the mark alone.
      if (line.find_first_not_of(' ') == line.find("***")) ++whole;
    }
    EXPECT_EQ(whole, 1u) << s.Output();
  }
}

// An add names every key it added, by key ID and user ID, before the counts; an add of the same
// keys again names none as added.
TEST_F(KeyLines, AddNamesEachKeyItAdded) {
  GpgHome other;
  const std::string mary = other.AddKey("Modern Mary <mary@example.org>");
  const std::string mark = other.AddKey("Modern Mark <mark@example.org>");
  ASSERT_EQ(
      other.Gpg({"--armor", "--output", home.File("two.asc"), "--export", mary, mark}).exitCode, 0);
  ASSERT_EQ(other
                .Gpg({"--batch", "--pinentry-mode", "loopback", "--passphrase", "", "--armor",
                      "--output", home.File("mary-secret.asc"), "--export-secret-keys", mary})
                .exitCode,
            0);
  PtySession s = Pty({"-ka", "two.asc"});
  EXPECT_EQ(s.Wait(), 0) << s.Output();
  const std::string out = AsOneLine(s.Output());
  const std::string maryLine =
      "Added: key ID " + mary.substr(24) + ", user ID \"Modern Mary <mary@example.org>\".";
  const std::string markLine =
      "Added: key ID " + mark.substr(24) + ", user ID \"Modern Mark <mark@example.org>\".";
  ASSERT_TRUE(Has(out, maryLine)) << s.Output();
  ASSERT_TRUE(Has(out, markLine)) << s.Output();
  EXPECT_LT(out.find(maryLine), out.find(markLine));
  EXPECT_LT(out.find(markLine), out.find("Keys found in 'two.asc': 2.")) << s.Output();
  EXPECT_TRUE(Has(out, ": 2 new key(s),")) << s.Output();

  RunResult again = home.Pgp({"-ka", "two.asc"});
  EXPECT_EQ(again.exitCode, 0) << again.output;
  EXPECT_FALSE(Has(again.output, "Added:")) << again.output;
  EXPECT_FALSE(Has(again.output, "Added the")) << again.output;
  EXPECT_TRUE(Has(again.output, "0 new key(s)")) << again.output;
  EXPECT_TRUE(Has(again.output, "2 unchanged.")) << again.output;

  // The secret key of a key that is there already: gpg names it by fingerprint only.
  RunResult secret = home.Pgp({"-ka", "mary-secret.asc"});
  EXPECT_EQ(secret.exitCode, 0) << secret.output;
  EXPECT_TRUE(Has(AsOneLine(secret.output), "Added the secret key of key ID " + mary.substr(24) +
                                                ", user ID \"Modern Mary <mary@example.org>\"."))
      << secret.output;
}

class OldKeyLines : public KeyLines {
 protected:
  OldKeyLines() : material(root) {}
  std::map<std::string, std::string> Env() const {
    auto env = home.Env();
    env["PGPPATH"] = material.old;
    return env;
  }
  RunResult Pgp(const std::vector<std::string>& args) const {
    return RunCaptured(PgpArgv(args), Env(), home.work);
  }
  Pgp2Material material;
};

// A PGP 2 key already on the classic tool's keyring is said to be there and is not added to ours
// as well, so every listing shows it once; a key on neither is added and named.
TEST_F(OldKeyLines, AddOfAKeyAlreadyOnAPgp2KeyringAddsNothing) {
  const std::string ours = home.home + "-pgp2/pubring.pgp";
  const std::string theirs = material.old + "/pubring.pgp";
  WriteFile(home.File("both.pgp"),
            ReadFile(material.keys + "/alice.pub") + ReadFile(material.keys + "/carol.pub"));
  RunResult add = Pgp({"-ka", "both.pgp"});
  ASSERT_EQ(add.exitCode, 0) << add.output;
  const std::string out = AsOneLine(add.output);
  EXPECT_TRUE(Has(out, "user ID \"Old Alice <alice@old.example>\", is already on the key ring '" +
                           theirs + "'; not added again."))
      << add.output;
  EXPECT_TRUE(Has(out, "Added: key ID ")) << add.output;
  EXPECT_TRUE(Has(out, "user ID \"Old Carol <carol@old.example>\".")) << add.output;
  for (const auto& line : LinesOf(add.output))
    if (line.rfind("Added", 0) == 0) {
      EXPECT_FALSE(Has(line, "Old Alice")) << add.output;
    }
  EXPECT_TRUE(Has(out, ": 1 new key(s),")) << add.output;

  RunResult ring = RunCaptured({"gpg1", "--homedir", material.g1home, "--no-default-keyring",
                                "--keyring", ours, "--with-colons", "--list-keys"},
                               {});
  EXPECT_TRUE(Has(ring.output, "Old Carol")) << ring.output;
  EXPECT_FALSE(Has(ring.output, "Old Alice")) << ring.output;
  RunResult list = Pgp({"-kv", "Old"});
  EXPECT_EQ(list.exitCode, 0) << list.output;
  EXPECT_EQ(Count(list.output, "Old Alice <alice@old.example>"), 1u) << list.output;
  EXPECT_EQ(Count(list.output, "Old Carol <carol@old.example>"), 1u) << list.output;

  // Alice alone, again: nothing to give gpg1, and nothing added anywhere.
  const std::string before = ReadFile(ours);
  RunResult alone = Pgp({"-ka", material.keys + "/alice.pub"});
  EXPECT_EQ(alone.exitCode, 0) << alone.output;
  EXPECT_TRUE(Has(AsOneLine(alone.output), "is already on the key ring '" + theirs + "'"))
      << alone.output;
  EXPECT_FALSE(Has(alone.output, "Added")) << alone.output;  // no count line either: no gpg1 run
  EXPECT_EQ(ReadFile(ours), before);
  // Carol, again: already on ours, which gpg1 finds unchanged.
  RunResult carol = Pgp({"-ka", material.keys + "/carol.pub"});
  EXPECT_EQ(carol.exitCode, 0) << carol.output;
  EXPECT_TRUE(
      Has(AsOneLine(carol.output),
          "user ID \"Old Carol <carol@old.example>\", is already on the key ring '" + ours + "'"))
      << carol.output;
  EXPECT_FALSE(Has(carol.output, "Added:")) << carol.output;
  EXPECT_EQ(Count(Pgp({"-kv", "Old Carol"}).output, "Old Carol <carol@old.example>"), 1u);
}

// A fingerprint asked for with PGPPATH set gives one answer: the keys either side holds, and "No
// key found" only when neither has one.
TEST_F(OldKeyLines, FingerprintGivesOneAnswerForBothKindsOfKeyring) {
  home.AddKey(kAlice);
  struct Case {
    std::string who;
    bool found;
    std::vector<std::string> shown;
  } cases[] = {
      {"Alice Test", true, {"Key fingerprint = ", "1 matching key(s) found."}},
      {"Old Alice", true, {"Key fingerprint = ", "1 matching key(s) found."}},
      // Both: "Alice" is in both user IDs.
      {"Alice", true, {"Alice Test", "Old Alice", "PGP 2 key ring: '"}},
      {"Nobody Here", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    PtySession s = Pty({"-kvc", c.who}, Env());
    const int status = s.Wait();
    const std::string out = s.Output();
    for (const auto& text : c.shown) EXPECT_TRUE(Has(out, text)) << text << "\n" << out;
    if (c.found) {
      EXPECT_EQ(status, 0) << out;
      EXPECT_FALSE(Has(out, "No key found")) << out;
      EXPECT_EQ(Count(out, "Key fingerprint = "), Count(out, "matching key(s) found.")) << out;
    } else {
      EXPECT_NE(status, 0) << out;
      EXPECT_EQ(Count(out, "No key found"), 1u) << out;
      EXPECT_EQ(AsOneLine(LastLine(out)), "No key found for user ID \"Nobody Here\".") << out;
      EXPECT_FALSE(Has(out, "matching key(s) found.")) << out;
    }
  }
}

}  // namespace
}  // namespace pgptest
