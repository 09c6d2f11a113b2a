// The key management commands run for real against gpg in throwaway homes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>

#include "pgp/format/key_listing.h"
#include "pgp/format/trust_db.h"
#include "pgp/gpg_home.h"
#include "pgp/pgp2_material.h"

namespace pgptest {
namespace {

const char kAlice[] = "Alice Test <alice@example.org>";
const char kBob[] = "Bob Other <bob@example.org>";

class Keys : public testing::Test {
 protected:
  void SetUp() override { aliceFpr = home.AddKey(kAlice); }

  PtySession Pty(const std::vector<std::string>& args) {
    return PtySession(PgpArgv(args), home.work, home.Env());
  }

  // Bob's public key, made in a home of his own and added to ours.
  void ImportBob() {
    bobFpr = bobHome.AddKey(kBob);
    bobHome.Gpg({"--armor", "--output", bobHome.File("bob.asc"), "--export", bobFpr});
    RunResult r = home.Gpg({"--batch", "--import", bobHome.File("bob.asc")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }

  std::string GpgFpr(const std::string& who) const {
    std::string list = home.Gpg({"--with-colons", "--list-keys", "--", who}).output;
    size_t at = list.find("\nfpr:");
    return at == std::string::npos ? "" : list.substr(at + 13, 40);
  }

  std::string Colons(const std::string& who) const {
    return home.Gpg({"--with-colons", "--list-sigs", "--", who}).output;
  }

  // The names in the work folder.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(home.work))
      names.insert(e.path().filename().string());
    return names;
  }

  // The key IDs of a key's subkeys, in gpg's order.
  std::vector<std::string> SubkeyIds(const std::string& who) const {
    std::vector<std::string> ids;
    std::istringstream in(home.Gpg({"--with-colons", "--list-keys", "--", who}).output);
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      std::string f[5];
      for (auto& field : f) std::getline(fields, field, ':');
      if (f[0] == "sub") ids.push_back(f[4]);  // field 5: the key ID
    }
    return ids;
  }

  // Revokes the key's subkey number n (from 1, in gpg's order) with gpg's own dialogue.
  void RevokeSubkey(const std::string& fpr, int n) {
    // Sure? / reason: none given / no text / right?
    WriteFile(home.File("answers"), "y\n0\n\ny\n");
    RunResult r = RunCaptured({"sh", "-c",
                               "gpg --homedir \"$0\" --batch --command-fd 0 --status-fd 1 "
                               "--pinentry-mode loopback --passphrase '' --edit-key \"$1\" "
                               "\"key $2\" revkey save < answers",
                               home.home, fpr, std::to_string(n)},
                              {}, home.work);
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }

  // gpg and gpg1 found first on PATH are wrappers that note every start in gpgLog, so a test
  // can tell that a refusal came before either engine ran.
  std::map<std::string, std::string> LoggedEnv() {
    const std::string root = std::filesystem::path(home.work).parent_path().string();
    const std::string bin = root + "/bin";
    gpgLog = root + "/engine-starts";
    std::filesystem::create_directories(bin);
    const char* path = std::getenv("PATH");
    for (const char* engine : {"gpg", "gpg1"}) {
      const std::string wrapper = bin + "/" + engine;
      WriteFile(wrapper, std::string("#!/bin/sh\necho \"$0 $*\" >> '") + gpgLog + "'\nPATH='" +
                             (path ? path : "/usr/bin:/bin") + "' exec " + engine + " \"$@\"\n");
      chmod(wrapper.c_str(), 0755);
    }
    WriteFile(gpgLog, "");
    auto env = home.Env();
    env["PATH"] = bin + ":" + (path ? path : "/usr/bin:/bin");
    return env;
  }
  std::string gpgLog;

  GpgHome home, bobHome;
  std::string aliceFpr, bobFpr;
};

TEST_F(Keys, GenerateHoldsTheDialogue) {
  PtySession s = Pty({"-kg"});
  ASSERT_TRUE(s.Expect("For example:  Jane Q. Sample <jane.sample@example.org>")) << s.Output();
  ASSERT_TRUE(s.Expect("Enter a user ID for your public key: "));
  s.SendLine("New Person <new@example.org>");
  ASSERT_TRUE(s.Expect("Enter pass phrase: "));
  s.SendLine("pw");
  ASSERT_TRUE(s.Expect("Enter same pass phrase again: "));
  s.SendLine("pw");
  ASSERT_TRUE(s.Expect("Key generation completed."));
  EXPECT_EQ(s.Wait(), 0) << s.Output();
  std::string secret = home.Gpg({"--with-colons", "--list-secret-keys", "New Person"}).output;
  EXPECT_NE(secret.find("New Person <new@example.org>"), std::string::npos);
  EXPECT_NE(secret.find(":cv25519:"), std::string::npos);  // it can receive messages too
}

TEST_F(Keys, ExtractedKeyAddsIntoAnotherHome) {
  RunResult armored = home.Pgp({"-kxa", "Alice", "alice"});
  ASSERT_EQ(armored.exitCode, 0) << armored.output;
  ASSERT_EQ(ReadFile(home.File("alice.asc")).rfind("-----BEGIN PGP PUBLIC KEY BLOCK-----", 0), 0u);
  ASSERT_EQ(home.Pgp({"-kx", "Alice", "alice"}).exitCode, 0);
  EXPECT_TRUE(Exists(home.File("alice.pgp")));

  GpgHome other;
  std::rename(home.File("alice.asc").c_str(), other.File("alice.asc").c_str());
  RunResult add = other.Pgp({"-ka", "alice.asc"});
  ASSERT_EQ(add.exitCode, 0) << add.output;
  EXPECT_NE(add.output.find("1 new key(s)"), std::string::npos) << add.output;
  RunResult list = other.Pgp({"-kv"});
  EXPECT_NE(list.output.find(kAlice), std::string::npos) << list.output;

  // The new key is not yet certified there, so its use is confirmed first.
  WriteFile(other.File("hi.txt"), "hello Alice\n");
  PtySession s(PgpArgv({"-e", "hi.txt", "Alice"}), other.work, other.Env());
  ASSERT_TRUE(s.Expect("Are you sure you want to use this public key (y/N)? ")) << s.Output();
  s.SendLine("y");
  ASSERT_EQ(s.Wait(), 0) << s.Output();
  std::rename(other.File("hi.txt.pgp").c_str(), home.File("hi.txt.pgp").c_str());
  ASSERT_EQ(home.Pgp({"hi.txt.pgp"}).exitCode, 0);
  EXPECT_EQ(ReadFile(home.File("hi.txt")), "hello Alice\n");
}

TEST_F(Keys, RemoveAsksAndAsksAgainForASecretKey) {
  ImportBob();
  {
    PtySession s = Pty({"-kr", "Bob"});
    ASSERT_TRUE(s.Expect("Are you sure you want this key removed (y/N)? ")) << s.Output();
    s.SendLine("n");
    EXPECT_NE(s.Wait(), 0);
  }
  EXPECT_NE(Colons("Bob").find(kBob), std::string::npos);
  {
    PtySession s = Pty({"-kr", "Bob"});
    ASSERT_TRUE(s.Expect("Are you sure you want this key removed (y/N)? "));
    s.SendLine("y");
    EXPECT_EQ(s.Wait(), 0) << s.Output();
  }
  EXPECT_EQ(Colons("Bob").find(kBob), std::string::npos);
  {
    PtySession s = Pty({"-kr", "Alice"});
    ASSERT_TRUE(s.Expect("Are you sure you want this key removed (y/N)? "));
    s.SendLine("y");
    ASSERT_TRUE(s.Expect("Do you also want to remove the secret key (y/N)? ")) << s.Output();
    s.SendLine("n");
    EXPECT_NE(s.Wait(), 0);
  }
  EXPECT_NE(home.Gpg({"--list-secret-keys"}).output.find(kAlice), std::string::npos);
  {
    PtySession s = Pty({"-kr", "Alice"});
    ASSERT_TRUE(s.Expect("(y/N)? "));
    s.SendLine("y");
    ASSERT_TRUE(s.Expect("Do you also want to remove the secret key (y/N)? "));
    s.SendLine("y");
    EXPECT_EQ(s.Wait(), 0) << s.Output();
  }
  EXPECT_EQ(home.Gpg({"--list-keys"}).output.find(kAlice), std::string::npos);
  EXPECT_EQ(home.Gpg({"--list-secret-keys"}).output.find(kAlice), std::string::npos);
}

TEST_F(Keys, ListingsShowUserIdsSignaturesAndFingerprints) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> shows;
  } cases[] = {
      {{"-kv"}, {kAlice, "1 key(s) examined."}},
      {{"-kv", "Alice"}, {kAlice, aliceFpr.substr(24)}},
      {{"-kvv"}, {kAlice, "sig      " + aliceFpr.substr(24)}},
      {{"-kvc", "Alice"},
       {kAlice, "Key fingerprint = " + aliceFpr.substr(0, 4) + " " + aliceFpr.substr(4, 4)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    RunResult r = home.Pgp(c.args);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    for (const auto& s : c.shows)
      EXPECT_NE(r.output.find(s), std::string::npos) << s << "\n" << r.output;
  }
  // A keyring file of its own: Bob's key only, which the default ring lacks.
  bobFpr = bobHome.AddKey(kBob);
  bobHome.Gpg({"--output", bobHome.File("friends.pgp"), "--export", bobFpr});
  std::rename(bobHome.File("friends.pgp").c_str(), home.File("friends.pgp").c_str());
  for (auto args : {std::vector<std::string>{"-kv", "friends.pgp"},
                    std::vector<std::string>{"-kvv", "Bob", "friends.pgp"}}) {
    RunResult r = home.Pgp(args);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find(kBob), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(kAlice), std::string::npos) << r.output;
  }
  EXPECT_NE(home.Pgp({"-kv", "Bob"}).exitCode, 0);
}

// A subkey revoked on its own is marked as a revoked key is, in every listing; the key and its
// other subkey are not.
TEST_F(Keys, RevokedSubkeyIsMarkedInEveryListing) {
  RunResult added = home.Gpg({"--batch", "--pinentry-mode", "loopback", "--passphrase", "",
                              "--quick-add-key", aliceFpr, "cv25519", "encr", "never"});
  ASSERT_EQ(added.exitCode, 0) << added.output;
  const std::vector<std::string> subs = SubkeyIds(aliceFpr);
  ASSERT_EQ(subs.size(), 2u);
  RevokeSubkey(aliceFpr, 2);
  ASSERT_NE(Colons(aliceFpr).find("sub:r:255:18:" + subs[1]), std::string::npos)
      << Colons(aliceFpr);
  home.Gpg({"--output", home.File("own.pgp"), "--export", aliceFpr});
  auto lineOf = [](const std::string& listing, const std::string& start) {
    size_t at = listing.find(start);
    return at == std::string::npos ? "(no line " + start + ")"
                                   : listing.substr(at, listing.find('\n', at) - at);
  };
  const std::vector<std::string> cases[] = {{"-kv"},
                                            {"-kvc", "Alice"},
                                            {"-kvv", "Alice"},
                                            {"-kv", "own.pgp"},
                                            {"-kvc", "Alice", "own.pgp"},
                                            {"-kvv", "Alice", "own.pgp"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + (args.size() > 2 ? " " + args[2] : ""));
    RunResult r = home.Pgp(args);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The subkey's line: type, bits, key ID, date, then the mark.
    const std::string revoked = lineOf(r.output, "sub  255 " + subs[1]);
    EXPECT_EQ(revoked.size(), 36 + std::strlen("  *** KEY REVOKED ***")) << r.output;
    EXPECT_TRUE(revoked.ends_with("  *** KEY REVOKED ***")) << r.output;
    EXPECT_EQ(lineOf(r.output, "sub  255 " + subs[0]).find("REVOKED"), std::string::npos)
        << r.output;
    EXPECT_EQ(lineOf(r.output, "sec  255 " + aliceFpr.substr(24)).find("REVOKED"),
              std::string::npos)
        << r.output;
  }
}

TEST_F(Keys, CertifyThenRemoveTheSignature) {
  ImportBob();
  const std::string aliceId = aliceFpr.substr(24);
  {
    PtySession s = Pty({"-ks", "Bob", "-u", "Alice", "pubring.pgp"});
    ASSERT_TRUE(s.Expect("Are you sure you want to certify this key (y/N)? ")) << s.Output();
    s.SendLine("y");
    EXPECT_EQ(s.Wait(), 0) << s.Output();
  }
  ASSERT_NE(Colons("Bob").find("sig:::22:" + aliceId), std::string::npos) << Colons("Bob");
  {
    PtySession s = Pty({"-krs", "Bob"});
    ASSERT_TRUE(s.Expect("Signature by key ID " + aliceId)) << s.Output();
    ASSERT_TRUE(s.Expect("Remove this signature (y/N)? "));
    s.SendLine("y");
    ASSERT_TRUE(s.Expect("1 signature(s) removed."));
    EXPECT_EQ(s.Wait(), 0) << s.Output();
  }
  std::string after = Colons("Bob");
  EXPECT_EQ(after.find("sig:::22:" + aliceId), std::string::npos) << after;
  // Bob's own signature is never offered and stays.
  EXPECT_NE(after.find("sig:::22:" + bobFpr.substr(24)), std::string::npos) << after;
}

TEST_F(Keys, DisableAndEnableOthersKeyRevokeOwn) {
  ImportBob();
  auto pubLine = [&](const std::string& who) {
    std::string c = Colons(who);
    size_t at = c.find("pub:");
    return at == std::string::npos ? std::string() : c.substr(at, c.find('\n', at) - at);
  };
  // The key's capabilities (field 12): a "D" there marks it disabled. Searched anywhere else,
  // "D:" also turns up in a key id that ends in D.
  auto capabilities = [&](const std::string& who) {
    std::istringstream line(pubLine(who));
    std::string field;
    for (int n = 0; n < 12; ++n)
      if (!std::getline(line, field, ':')) return std::string("(no field 12)");
    return field;
  };
  // Read from the right place: capability letters only, and Bob's key can encrypt (E).
  ASSERT_EQ(capabilities("Bob").find_first_not_of("scaESCA"), std::string::npos) << pubLine("Bob");
  ASSERT_NE(capabilities("Bob").find('E'), std::string::npos) << pubLine("Bob");
  {
    PtySession s = Pty({"-kd", "Bob"});
    ASSERT_TRUE(s.Expect("Disable this key (y/N)? ")) << s.Output();
    s.SendLine("y");
    EXPECT_EQ(s.Wait(), 0) << s.Output();
  }
  EXPECT_NE(capabilities("Bob").find('D'), std::string::npos) << pubLine("Bob");
  {
    PtySession s = Pty({"-kd", "Bob"});
    ASSERT_TRUE(s.Expect("This key is disabled. Enable it again (y/N)? ")) << s.Output();
    s.SendLine("y");
    EXPECT_EQ(s.Wait(), 0) << s.Output();
  }
  EXPECT_EQ(capabilities("Bob").find('D'), std::string::npos) << pubLine("Bob");
  {
    PtySession s = Pty({"-kd", "Alice"});
    ASSERT_TRUE(s.Expect("WARNING: a key compromise certificate")) << s.Output();
    ASSERT_TRUE(s.Expect("Do you want to issue a key compromise certificate for this key (y/N)? "));
    s.SendLine("y");
    EXPECT_EQ(s.Wait(), 0) << s.Output();
  }
  EXPECT_EQ(pubLine("Alice").rfind("pub:r:", 0), 0u) << pubLine("Alice");
}

TEST_F(Keys, EditTrustOfOthersAndUserIdAndPassPhraseOfOwn) {
  ImportBob();
  {
    PtySession s = Pty({"-ke", "Bob"});
    ASSERT_TRUE(s.Expect("Your choice (1-4, Enter = no change)? ")) << s.Output();
    s.SendLine("4");
    EXPECT_EQ(s.Wait(), 0) << s.Output();
  }
  EXPECT_NE(home.Gpg({"--export-ownertrust"}).output.find(bobFpr + ":5:"), std::string::npos);
  {
    PtySession s = Pty({"-ke", "Alice"});
    ASSERT_TRUE(s.Expect("Do you want to add a new user ID (y/N)? ")) << s.Output();
    s.SendLine("y");
    ASSERT_TRUE(s.Expect("Enter the new user ID: "));
    s.SendLine("Alice Work <alice@work.example.org>");
    ASSERT_TRUE(s.Expect("Make this user ID the primary user ID for this key (y/N)? "))
        << s.Output();
    s.SendLine("n");
    ASSERT_TRUE(s.Expect("Do you want to change your pass phrase (y/N)? ")) << s.Output();
    s.SendLine("y");
    ASSERT_TRUE(s.Expect("Enter the new pass phrase: "));
    s.SendLine("fresh");
    ASSERT_TRUE(s.Expect("Enter same pass phrase again: "));
    s.SendLine("fresh");
    EXPECT_EQ(s.Wait(), 0) << s.Output();
  }
  EXPECT_NE(Colons("Alice").find("Alice Work <alice@work.example.org>"), std::string::npos);
  // The agent must now ask for the new phrase before signing.
  RunResult killed = RunCaptured({"gpgconf", "--homedir", home.home, "--kill", "gpg-agent"}, {});
  ASSERT_EQ(killed.exitCode, 0);
  WriteFile(home.File("s.txt"), "s\n");
  PtySession s = Pty({"-s", "s.txt"});
  ASSERT_TRUE(s.Expect("Enter pass phrase: ")) << s.Output();
  s.SendLine("fresh");
  EXPECT_EQ(s.Wait(), 0) << s.Output();
}

TEST_F(Keys, AddedUserIdBecomesPrimaryOnlyOnYes) {
  // The primary user ID is the first one gpg lists.
  auto primary = [&] {
    std::string c = home.Gpg({"--with-colons", "--list-keys", "--", aliceFpr}).output;
    size_t at = c.find("\nuid:");
    if (at == std::string::npos) return std::string();
    std::string line = c.substr(at + 1, c.find('\n', at + 1) - at - 1);
    size_t end = line.rfind("::::::::::");
    size_t start = line.rfind("::", end - 1);
    return line.substr(start + 2, end - start - 2);
  };
  ASSERT_EQ(primary(), kAlice);
  struct Case {
    std::string answer, added, primaryAfter;
  } cases[] = {
      {"", "Alice Two <two@example.org>", kAlice},
      {"n", "Alice Three <three@example.org>", kAlice},
      {"y", "Alice Four <four@example.org>", "Alice Four <four@example.org>"},
      {"", "Alice Five <five@example.org>", "Alice Four <four@example.org>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("answer '" + c.answer + "' for " + c.added);
    // A new self-signature in a later second than the last one, as a person's pace gives.
    sleep(1);
    PtySession s = Pty({"-ke", "Alice"});
    ASSERT_TRUE(s.Expect("Do you want to add a new user ID (y/N)? ")) << s.Output();
    s.SendLine("y");
    ASSERT_TRUE(s.Expect("Enter the new user ID: "));
    s.SendLine(c.added);
    ASSERT_TRUE(s.Expect("Make this user ID the primary user ID for this key (y/N)? "))
        << s.Output();
    s.SendLine(c.answer);
    ASSERT_TRUE(s.Expect("Do you want to change your pass phrase (y/N)? ")) << s.Output();
    s.SendLine("");
    EXPECT_EQ(s.Wait(), 0) << s.Output();
    EXPECT_NE(Colons("Alice").find(c.added), std::string::npos);
    EXPECT_EQ(primary(), c.primaryAfter);
  }
}

TEST_F(Keys, OwnKeysAreMarkedAndLongListingsArePagedOnATerminal) {
  ImportBob();
  // Thirty more keys in one gpg run: a listing longer than the terminal's 25 rows.
  std::string params;
  for (int i = 1; i <= 30; ++i)
    params += "Key-Type: eddsa\nKey-Curve: ed25519\nName-Real: Extra " + std::to_string(i) +
              "\nExpire-Date: 0\n%no-protection\n%commit\n";
  WriteFile(home.File("params"), params);
  RunResult made = home.Gpg({"--batch", "--gen-key", home.File("params")});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  // Bob's secret key is not here; Alice's and the extras' are.
  RunResult plain = home.Pgp({"-kv"});
  ASSERT_EQ(plain.exitCode, 0) << plain.output;
  EXPECT_NE(plain.output.find("sec  255 " + aliceFpr.substr(24)), std::string::npos)
      << plain.output;
  EXPECT_NE(plain.output.find("pub  255 " + bobFpr.substr(24)), std::string::npos) << plain.output;
  EXPECT_NE(plain.output.find("32 key(s) examined."), std::string::npos) << plain.output;
  EXPECT_EQ(plain.output.find("-- More --"), std::string::npos) << "no pager without a terminal";

  PtySession s = Pty({"-kv"});
  ASSERT_TRUE(s.Expect("-- More --")) << s.Output();
  EXPECT_EQ(s.Output().find("key(s) examined."), std::string::npos) << s.Output();
  s.SendKeys(" ");
  ASSERT_TRUE(s.Expect("32 key(s) examined.")) << s.Output();
  EXPECT_EQ(s.Wait(), 0) << s.Output();
  // A short listing needs no pager.
  PtySession one = Pty({"-kv", "Bob"});
  EXPECT_EQ(one.Wait(), 0) << one.Output();
  EXPECT_NE(one.Output().find("1 matching key(s) found."), std::string::npos) << one.Output();
  EXPECT_EQ(one.Output().find("-- More --"), std::string::npos) << one.Output();
}

// The key blocks of a listing: each key's lines, from its "pub" or "sec" line on.
std::vector<std::string> KeyBlocks(const std::string& listing) {
  std::vector<std::string> blocks;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("pub ", 0) == 0 || line.rfind("sec ", 0) == 0)
      blocks.emplace_back();
    else if (line.find(" key(s) ") != std::string::npos)
      break;
    if (!blocks.empty()) blocks.back() += line + "\n";
  }
  return blocks;
}

// A big keyring is listed another way than a small one (gpg's plain listing and its export side
// by side, for speed); every key must look the same either way: own keys, a disabled and a
// revoked key, a revoked subkey, user IDs beyond ASCII or with a backslash, one that ends in half a
// character. The disabled marks read from the trust database in place are the ones gpg exports,
// through the trust database's life: fresh, a key disabled, enabled again, and one of several
// disabled.
TEST_F(Keys, TrustDatabaseReadInPlaceAgreesWithGpg) {
  ImportBob();
  const std::string carolFpr = bobHome.AddKey("Carol <carol@example.org>");
  bobHome.Gpg({"--output", bobHome.File("carol.pgp"), "--export", carolFpr});
  ASSERT_EQ(home.Gpg({"--batch", "--import", bobHome.File("carol.pgp")}).exitCode, 0);
  auto agree = [&](const std::set<std::string>& expected) {
    const auto inPlace = pgp::DisabledInTrustDb(home.home + "/trustdb.gpg");
    ASSERT_TRUE(inPlace.has_value());
    EXPECT_EQ(*inPlace, expected);
    EXPECT_EQ(*inPlace, pgp::DisabledKeys(home.Gpg({"--export-ownertrust"}).output));
  };
  auto toggle = [&](const std::string& who, const std::string& question) {
    PtySession s = Pty({"-kd", who});
    ASSERT_TRUE(s.Expect(question)) << s.Output();
    s.SendLine("y");
    ASSERT_EQ(s.Wait(), 0) << s.Output();
  };
  agree({});
  toggle("Bob", "Disable this key (y/N)? ");
  agree({bobFpr});
  toggle("Carol", "Disable this key (y/N)? ");
  toggle("Bob", "This key is disabled. Enable it again (y/N)? ");
  agree({carolFpr});
  // What is not a trust database is refused, so that gpg is asked instead; none at all holds no
  // marks.
  WriteFile(home.File("not-a-trustdb"), std::string(80, 'x'));
  EXPECT_FALSE(pgp::DisabledInTrustDb(home.File("not-a-trustdb")).has_value());
  EXPECT_EQ(pgp::DisabledInTrustDb(home.File("missing")), std::set<std::string>{});
}

TEST_F(Keys, BigKeyringShowsEveryKeyAsASmallOneDoes) {
  ImportBob();
  std::string params;
  for (int i = 1; i <= 80; ++i)
    params +=
        "Key-Type: eddsa\nKey-Curve: ed25519\nSubkey-Type: ecdh\nSubkey-Curve: cv25519\n"
        "Name-Real: Many " +
        std::to_string(i) + "\nExpire-Date: 0\n%no-protection\n%commit\n";
  for (const char* name : {"J\xc3\xb6s\xc3\xa9 \xc3\x9cn\xc3\xaf"
                           "code",
                           "Back\\slash", "Half \xc3", "Odd: one"})
    params += std::string("Key-Type: eddsa\nKey-Curve: ed25519\nName-Real: ") + name +
              "\nExpire-Date: 0\n%no-protection\n%commit\n";
  WriteFile(home.File("params"), params);
  ASSERT_EQ(home.Gpg({"--batch", "--gen-key", home.File("params")}).exitCode, 0);
  const std::string many3 = GpgFpr("Many 3"), many5 = GpgFpr("Many 5");
  WriteFile(home.File("trust"), many3 + ":130:\n");
  ASSERT_EQ(home.Gpg({"--import-ownertrust", home.File("trust")}).exitCode, 0);
  std::string rev = ReadFile(home.home + "/openpgp-revocs.d/" + many5 + ".rev");
  WriteFile(home.File("rev.asc"), rev.substr(rev.find("-----BEGIN")));
  ASSERT_EQ(home.Gpg({"--batch", "--import", home.File("rev.asc")}).exitCode, 0);
  const std::string many7 = GpgFpr("=Many 7");
  RevokeSubkey(many7, 1);
  // The same keys (some of them) on a keyring of their own, which is small.
  std::vector<std::string> exportArgs = {
      "--output", home.File("few.pgp"), "--export", aliceFpr, bobFpr, many3, many5, "=Many 7"};
  for (const char* who : {"=J\xc3\xb6s\xc3\xa9 \xc3\x9cn\xc3\xaf"
                          "code",
                          "Back", "Half", "Odd:"})
    exportArgs.push_back(who);
  ASSERT_EQ(home.Gpg(exportArgs).exitCode, 0);

  RunResult few = home.Pgp({"-kv", "few.pgp"});
  ASSERT_EQ(few.exitCode, 0) << few.output;
  for (const char* shown : {"sec  255", "pub  255", "(disabled)", "*** KEY REVOKED ***",
                            "J\xc3\xb6s\xc3\xa9", "Back\\slash", "Odd: one"})
    EXPECT_NE(few.output.find(shown), std::string::npos) << shown << "\n" << few.output;
  const std::string many7Sub = "sub  255 " + SubkeyIds(many7).at(0) + " ";
  const size_t subAt = few.output.find(many7Sub);
  ASSERT_NE(subAt, std::string::npos) << few.output;
  EXPECT_EQ(few.output.substr(subAt + many7Sub.size() + 10, 22), "  *** KEY REVOKED ***\n")
      << few.output;
  RunResult all = home.Pgp({"-kv"});
  ASSERT_EQ(all.exitCode, 0) << all.output;
  const std::vector<std::string> blocks = KeyBlocks(few.output);
  EXPECT_EQ(blocks.size(), 9u) << few.output;
  for (const auto& b : blocks) EXPECT_NE(all.output.find(b), std::string::npos) << b;
  EXPECT_NE(all.output.find("86 key(s) examined."), std::string::npos) << all.output;

  // Without an agent to tell the secret keys' public values, the keys are looked up by keygrip.
  auto env = LoggedEnv();
  const std::string bin = env["PATH"].substr(0, env["PATH"].find(':'));
  WriteFile(bin + "/gpg-connect-agent", "#!/bin/sh\nexit 1\n");
  chmod((bin + "/gpg-connect-agent").c_str(), 0755);
  // The agent is asked on its socket first; a copy of the home has none.
  const std::filesystem::path copy = home.work + "/../agentless-home";
  std::filesystem::create_directory(copy);
  for (const auto& e : std::filesystem::recursive_directory_iterator(home.home)) {
    const auto to = copy / std::filesystem::relative(e.path(), home.home);
    if (e.is_directory()) std::filesystem::create_directory(to);
    if (e.is_regular_file()) std::filesystem::copy_file(e.path(), to);
  }
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  auto agentlessEnv = env;
  agentlessEnv["GNUPGHOME"] = copy.string();
  WriteFile(gpgLog, "");
  RunResult agentless = RunCaptured(PgpArgv({"-kv"}), agentlessEnv, home.work);
  EXPECT_EQ(agentless.output, all.output);
  EXPECT_NE(ReadFile(gpgLog).find(" &"), std::string::npos) << ReadFile(gpgLog);
  RunCaptured({"gpgconf", "--homedir", copy.string(), "--kill", "all"}, {}, home.work);

  // Whole keyrings are read from their files in place of an export (no gpg run exports), and the
  // agent is asked on its socket (no lookup by keygrip, though gpg-connect-agent fails): the
  // default one, the keybox named as the keyring, and the same keys as a file of packets show
  // every key as the listing above does, with only the listing run.
  ASSERT_EQ(home.Gpg({"--output", home.File("big.pgp"), "--export"}).exitCode, 0);
  WriteFile(gpgLog, "");
  EXPECT_EQ(RunCaptured(PgpArgv({"-kv"}), env, home.work).output, all.output);
  for (const std::string& ring : {home.File("big.pgp"), home.home + "/pubring.kbx"}) {
    RunResult named = RunCaptured(PgpArgv({"-kv", ring}), env, home.work);
    ASSERT_EQ(named.exitCode, 0) << named.output;
    EXPECT_EQ(named.output.substr(named.output.find('\n')),
              all.output.substr(all.output.find('\n')))
        << ring;
  }
  const std::string starts = ReadFile(gpgLog);
  EXPECT_NE(starts.find("--list-keys"), std::string::npos) << starts;
  EXPECT_EQ(starts.find("--export"), std::string::npos) << starts;
  EXPECT_EQ(starts.find(" &"), std::string::npos) << starts;
}

// A name that starts with '-' in the place of a file, a key file, a keyring or a user id is that
// name, never a switch: only the first argument says what runs, and none of these lines runs a
// key export unless it says -kx first.
TEST_F(Keys, NamesThatLookLikeSwitchesStayNames) {
  WriteFile(home.File("note.txt"), "hello\n");
  ASSERT_EQ(home.Pgp({"-e", "note.txt", "Alice"}).exitCode, 0);
  ASSERT_EQ(std::rename(home.File("note.txt.pgp").c_str(), home.File("-kx").c_str()), 0);
  std::remove(home.File("note.txt").c_str());
  const std::string message = ReadFile(home.File("-kx"));
  const std::set<std::string> before = Names();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
    std::string made;  // the one file the run leaves, if any
  } cases[] = {
      {{"./-kx"}, 0, "Plaintext filename: ./-kx.out", "-kx.out"},
      {{"-m", "-kx"}, 0, "hello", ""},
      {{"./-kx", "-o", "-kg"}, 0, "Plaintext filename: -kg", "-kg"},
      {{"./-kx", "-kx"}, 1, "Unexpected argument '-kx'.", ""},
      {{"-m", "./-kx", "-kg"}, 1, "Unexpected argument '-kg'.", ""},
      {{"-kx", "Alice", "-o"}, 0, "copied to file '-o.pgp'", "-o.pgp"},
      // The message named as the keyring holds no keys.
      {{"-kx", "Alice", "-u", "-kx"},
       1,
       "No key found for user ID \"Alice\" in the key ring '-kx'",
       ""},
      {{"-kr", "-o", "-kx"}, 1, "No key found for user ID \"-o\" in the key ring '-kx'", ""},
      {{"-kv", "-kx"}, 1, "No key found for user ID \"-kx\".", ""},
      {{"-ka", "-kx"}, 1, "No keys found in '-kx'.", ""},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += " [" + a + "]";
    SCOPED_TRACE("pgp" + line);
    RunResult r = home.Pgp(c.args);
    EXPECT_EQ(r.exitCode, c.status) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    const bool exported = c.made == "-o.pgp";
    EXPECT_EQ(r.output.find("copied to file") != std::string::npos, exported) << r.output;
    std::set<std::string> expected = before;
    if (!c.made.empty()) expected.insert(c.made);
    EXPECT_EQ(Names(), expected);
    EXPECT_TRUE(ReadFile(home.File("-kx")) == message) << "the message was changed";
    if (c.made.empty()) continue;
    if (exported) {
      EXPECT_NE(home.Gpg({"--with-colons", "--show-keys", home.File(c.made)}).output.find(aliceFpr),
                std::string::npos);
    } else {
      EXPECT_EQ(ReadFile(home.File(c.made)), "hello\n");
    }
    std::remove(home.File(c.made).c_str());
  }
}

// A keyring or key file named on the command line that is a device, a FIFO, a folder or a socket
// is refused in one line before any engine runs: gpg writes a keyring by renaming a new file over
// its name, which would turn a device into a regular file. A key file written to a device goes
// into it in place, as every output does.
TEST_F(Keys, NodesNamedAsKeyringsOrKeyFilesAreRefusedBeforeGpgRuns) {
  ASSERT_EQ(home.Gpg({"--output", home.File("alice.pgp"), "--export", aliceFpr}).exitCode, 0);
  // A copy of the null device, made here; never the real one.
  for (const char* name : {"dev", "dev.pgp"})
    ASSERT_EQ(mknod(home.File(name).c_str(), S_IFCHR | 0666, makedev(1, 3)), 0)
        << "making a device node needs root";
  ASSERT_EQ(mkfifo(home.File("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(home.File("folder").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(home.File("folder.pgp").c_str(), 0755), 0);
  ASSERT_EQ(symlink("dev", home.File("devlink").c_str()), 0);
  std::vector<int> sockets;
  for (const char* name : {"sock", "sock.pgp"}) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = home.File(name);
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    path.copy(addr.sun_path, path.size());
    sockets.push_back(socket(AF_UNIX, SOCK_STREAM, 0));
    ASSERT_EQ(bind(sockets.back(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  const auto env = LoggedEnv();
  auto ring = [](const std::string& name, const std::string& kind) {
    return "Keyring '" + name + "' is " + kind + ", not a keyring file; nothing was done.";
  };
  struct Case {
    std::vector<std::string> args;
    std::string says;  // the whole output
  } cases[] = {
      {{"-ka", "alice.pgp", "dev"}, ring("dev", "a character device")},
      {{"-ka", "alice.pgp", "devlink"}, ring("devlink", "a character device")},
      {{"-ka", "alice.pgp", "fifo"}, ring("fifo", "a FIFO")},
      {{"-ka", "alice.pgp", "folder"}, ring("folder", "a folder")},
      {{"-ka", "alice.pgp", "sock"}, ring("sock", "a socket")},
      {{"-ka", "dev"},
       "Key file 'dev' is a character device, not a file of keys; nothing was done."},
      {{"-ka", "fifo"}, "Key file 'fifo' is a FIFO, not a file of keys; nothing was done."},
      {{"-kv", "Alice", "dev"}, ring("dev", "a character device")},
      {{"-kv", "fifo"}, ring("fifo", "a FIFO")},
      {{"-kvv", "sock"}, ring("sock", "a socket")},
      {{"-kvc", "Alice", "folder"}, ring("folder", "a folder")},
      {{"-kr", "Alice", "dev"}, ring("dev", "a character device")},
      {{"-kx", "Alice", "a.pgp", "fifo"}, ring("fifo", "a FIFO")},
      {{"-ks", "Alice", "-u", "Alice", "dev"}, ring("dev", "a character device")},
      {{"-krs", "Alice", "devlink"}, ring("devlink", "a character device")},
      {{"-ke", "Alice", "fifo"}, ring("fifo", "a FIFO")},
      {{"-kd", "Alice", "dev"}, ring("dev", "a character device")},
      {{"-kx", "Alice", "folder"}, "Can't write 'folder.pgp': it is a folder."},
      {{"-kx", "Alice", "sock"}, "Can't write 'sock.pgp': it is a socket."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " ... " + c.args.back());
    WriteFile(gpgLog, "");
    RunResult r = RunCaptured(PgpArgv(c.args), env, home.work);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_EQ(r.output, c.says + "\n");
    EXPECT_EQ(ReadFile(gpgLog), "") << "an engine ran before the refusal";
  }
  // Every node is still what it was.
  auto kind = [&](const std::string& name) {
    struct stat st;
    return lstat(home.File(name).c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
  };
  struct stat dev;
  ASSERT_EQ(lstat(home.File("dev").c_str(), &dev), 0);
  EXPECT_TRUE(S_ISCHR(dev.st_mode));
  EXPECT_EQ(dev.st_rdev, makedev(1, 3));
  EXPECT_EQ(kind("fifo"), S_IFIFO);
  EXPECT_EQ(kind("folder"), S_IFDIR);
  EXPECT_TRUE(std::filesystem::is_empty(home.File("folder")));
  EXPECT_EQ(kind("sock"), S_IFSOCK);
  EXPECT_EQ(kind("devlink"), S_IFLNK);

  // The key file written to a device: asked about like any existing output, then written into
  // the device, which stays one.
  PtySession s(PgpArgv({"-kx", "Alice", "dev.pgp"}), home.work, env);
  ASSERT_TRUE(s.Expect("Overwrite (y/N)? ")) << s.Output();
  s.SendLine("y");
  ASSERT_TRUE(s.Expect("copied to file 'dev.pgp'")) << s.Output();
  EXPECT_EQ(s.Wait(), 0) << s.Output();
  EXPECT_EQ(kind("dev.pgp"), S_IFCHR);
  EXPECT_NE(ReadFile(gpgLog), "") << "the wrappers were not in the way";
  for (int fd : sockets) close(fd);
}

// The same for the PGP 2 keyrings that gpg1 writes: our own old keyring and the secret keyring
// that goes with a named old keyring.
TEST_F(Keys, Pgp2KeyringsThatAreNodesAreRefusedBeforeGpg1Runs) {
  Pgp2Material material(std::filesystem::path(home.home).parent_path().string());
  const std::string own = home.home + "-pgp2";
  ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
  ASSERT_EQ(mknod((own + "/pubring.pgp").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  std::filesystem::copy_file(material.old + "/pubring.pgp", home.File("old.pgp"));
  ASSERT_EQ(mkfifo(home.File("old.pgp.sec").c_str(), 0600), 0);
  ASSERT_EQ(mknod(home.File("dev").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  const std::string keys = material.keys + "/alice.pub";
  const auto env = LoggedEnv();
  struct Case {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"-ka", keys},
       "Keyring '" + own +
           "/pubring.pgp' is a character device, not a keyring file; nothing was "
           "done."},
      {{"-ka", keys, "old.pgp"},
       "Keyring '" + home.File("old.pgp.sec") +
           "' is a FIFO, not a keyring file; nothing was done."},
      {{"-ka", keys, "dev"},
       "Keyring 'dev' is a character device, not a keyring file; nothing was done."},
      {{"-kv", "dev"},
       "Keyring 'dev' is a character device, not a keyring file; nothing was done."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    WriteFile(gpgLog, "");
    RunResult r = RunCaptured(PgpArgv(c.args), env, home.work);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_EQ(r.output, c.says + "\n");
    EXPECT_EQ(ReadFile(gpgLog), "") << "an engine ran before the refusal";
  }
  struct stat st;
  ASSERT_EQ(lstat((own + "/pubring.pgp").c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  ASSERT_EQ(lstat(home.File("old.pgp.sec").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(ReadFile(home.File("old.pgp")) == ReadFile(material.old + "/pubring.pgp"));
}

// The second place of -kx is always the key file written, even one that exists and holds a key:
// copied again after the key was revoked, rob.pgp gets the key as it is now, revocation and all.
TEST_F(Keys, CopyAfterRevocationCarriesTheRevocation) {
  auto packets = [&] { return home.Gpg({"--list-packets", home.File("rob.pgp")}).output; };
  RunResult first = home.Pgp({"-kx", "Alice", "rob"});
  ASSERT_EQ(first.exitCode, 0) << first.output;
  ASSERT_NE(packets().find(":public key packet:"), std::string::npos) << packets();
  ASSERT_EQ(packets().find("sigclass 0x20"), std::string::npos) << packets();
  {
    PtySession s = Pty({"-kd", "Alice"});
    ASSERT_TRUE(s.Expect("Do you want to issue a key compromise certificate for this key (y/N)? "))
        << s.Output();
    s.SendLine("y");
    ASSERT_EQ(s.Wait(), 0) << s.Output();
  }
  for (const char* name : {"rob.pgp", "rob"}) {
    SCOPED_TRACE(name);
    PtySession s = Pty({"-kx", "Alice", name});
    ASSERT_TRUE(s.Expect("Output file 'rob.pgp' already exists. Overwrite (y/N)? ")) << s.Output();
    s.SendLine("y");
    ASSERT_TRUE(s.Expect("copied to file 'rob.pgp'")) << s.Output();
    EXPECT_EQ(s.Wait(), 0) << s.Output();
    // The key revocation signature (class 0x20) on the key itself.
    const std::string now = packets();
    EXPECT_NE(now.find("sigclass 0x20"), std::string::npos) << now;
    EXPECT_NE(now.find(aliceFpr.substr(24)), std::string::npos) << now;
  }
  // Never the keyring the key comes from, which the one key would replace.
  const std::string robBefore = ReadFile(home.File("rob.pgp"));
  struct Case {
    std::string keyFile, keyring, written;
  } cases[] = {{"rob", "rob.pgp", "rob.pgp"}, {"./rob.pgp", home.File("rob.pgp"), "./rob.pgp"}};
  for (const auto& c : cases) {
    RunResult r = home.Pgp({"-kx", "Alice", c.keyFile, c.keyring});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_EQ(r.output, "'" + c.written +
                            "' is the key ring the key is copied from; choose another key file.\n");
  }
  EXPECT_TRUE(ReadFile(home.File("rob.pgp")) == robBefore);
}

// A run on a named keyring sees that file alone. gpg's trust check owed since a trusted key was
// removed must not run there (it would find none of the user's own keys and leave them
// "unknown"), and nothing of such a run reaches the user's keyring or trust database.
TEST_F(Keys, RunsOnANamedKeyringLeaveTheTrustDatabaseAndKeyringAsTheyWere) {
  ImportBob();
  {
    PtySession s = Pty({"-ke", "Bob"});
    ASSERT_TRUE(s.Expect("Your choice (1-4, Enter = no change)? ")) << s.Output();
    s.SendLine("4");
    ASSERT_EQ(s.Wait(), 0) << s.Output();
  }
  ASSERT_EQ(home.Gpg({"--check-trustdb"}).exitCode, 0);
  {
    PtySession s = Pty({"-kr", "Bob"});
    ASSERT_TRUE(s.Expect("Are you sure you want this key removed (y/N)? ")) << s.Output();
    s.SendLine("y");
    ASSERT_EQ(s.Wait(), 0) << s.Output();
  }
  // Bob's key on a keyring of its own, and Carol's in a key file.
  bobHome.Gpg({"--output", bobHome.File("friends.pgp"), "--export", bobFpr});
  std::rename(bobHome.File("friends.pgp").c_str(), home.File("friends.pgp").c_str());
  const std::string carolFpr = bobHome.AddKey("Carol Third <carol@example.org>");
  bobHome.Gpg({"--armor", "--output", bobHome.File("carol.asc"), "--export", carolFpr});
  std::rename(bobHome.File("carol.asc").c_str(), home.File("carol.asc").c_str());

  const std::string trustdb = home.home + "/trustdb.gpg", keyring = home.home + "/pubring.kbx";
  const std::string trustBefore = ReadFile(trustdb), keyringBefore = ReadFile(keyring);
  ASSERT_FALSE(trustBefore.empty());
  struct Case {
    std::vector<std::string> args;
    std::string answer;  // to the one question, when the run asks one
  } cases[] = {
      {{"-kv", "friends.pgp"}, ""},
      {{"-kvv", "Bob", "friends.pgp"}, ""},
      {{"-kvc", "Bob", "friends.pgp"}, ""},
      {{"-kx", "Bob", "bob-copy", "friends.pgp"}, ""},
      {{"-ka", "carol.asc", "friends.pgp"}, ""},
      {{"-kr", "Carol", "friends.pgp"}, "y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    if (c.answer.empty()) {
      RunResult r = home.Pgp(c.args);
      EXPECT_EQ(r.exitCode, 0) << r.output;
    } else {
      PtySession s = Pty(c.args);
      ASSERT_TRUE(s.Expect("(y/N)? ")) << s.Output();
      s.SendLine(c.answer);
      EXPECT_EQ(s.Wait(), 0) << s.Output();
    }
    EXPECT_TRUE(ReadFile(trustdb) == trustBefore) << "the trust database changed";
    EXPECT_TRUE(ReadFile(keyring) == keyringBefore) << "the default keyring changed";
  }
  // The run on the default keyring now does the owed check with every key in view: the user's
  // own key is as trusted as ever, and a message to herself needs no confirmation.
  EXPECT_NE(home.Gpg({"--list-keys", "Alice"}).output.find("[ultimate] " + std::string(kAlice)),
            std::string::npos);
  WriteFile(home.File("self.txt"), "to myself\n");
  RunResult self = home.Pgp({"-e", "self.txt", "Alice"});
  EXPECT_EQ(self.exitCode, 0) << self.output;
  EXPECT_EQ(self.output.find("not certified"), std::string::npos) << self.output;

  // Whether a key is disabled lives in the user's trust database whichever keyring holds the
  // key, so disabling one on a named keyring is kept.
  {
    PtySession s = Pty({"-kd", "Bob", "friends.pgp"});
    ASSERT_TRUE(s.Expect("Disable this key (y/N)? ")) << s.Output();
    s.SendLine("y");
    ASSERT_EQ(s.Wait(), 0) << s.Output();
  }
  PtySession again = Pty({"-kd", "Bob", "friends.pgp"});
  ASSERT_TRUE(again.Expect("This key is disabled. Enable it again (y/N)? ")) << again.Output();
  again.SendLine("n");
  EXPECT_NE(again.Wait(), 0);
  EXPECT_NE(home.Gpg({"--list-keys", "Alice"}).output.find("[ultimate] " + std::string(kAlice)),
            std::string::npos);
}

// A user ID holds whatever bytes its key's owner put there. Every place that shows one from a key
// (listings, signature lines, questions, reports) must show a terminal's commands and broken
// UTF-8 as \xNN, and keep ordinary and printable UTF-8 text as it is.
TEST_F(Keys, HostileUserIdsReachNoTerminalRaw) {
  const std::string primary = "Mallory \x1b]0;owned\x07\x1b[2J <m@example.org>";
  const struct {
    std::string raw, shown;
  } ids[] = {
      {primary, "Mallory \\x1b]0;owned\\x07\\x1b[2J <m@example.org>"},
      {"CSI \x9b"
       "31m red",
       "CSI \\x9b31m red"},
      {"C1 \xc2\x9b"
       "31m red",
       "C1 \\xc2\\x9b31m red"},
      {"C0 \x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15"
       "\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f end",
       "C0 \\x01\\x02\\x03\\x04\\x05\\x06\\x07\\x08\\x09\\x0a\\x0b\\x0c\\x0d\\x0e\\x0f\\x10\\x11"
       "\\x12\\x13\\x14\\x15\\x16\\x17\\x18\\x19\\x1a\\x1b\\x1c\\x1d\\x1e\\x1f end"},
      {"Del \x7f end", "Del \\x7f end"},
      {"Lone \xc3 end", "Lone \\xc3 end"},
      {"J\xc3\xb6s\xc3\xa9 <jose@example.org>", "J\xc3\xb6s\xc3\xa9 <jose@example.org>"},
  };
  const std::string fpr = bobHome.AddKey(primary);
  for (size_t i = 1; i < std::size(ids); ++i)
    ASSERT_EQ(
        bobHome.Gpg({"--batch", "--passphrase", "", "--quick-add-uid", fpr, ids[i].raw}).exitCode,
        0);
  // The first user ID given is the primary one again.
  ASSERT_EQ(bobHome.Gpg({"--batch", "--passphrase", "", "--quick-set-primary-uid", fpr, primary})
                .exitCode,
            0);
  bobHome.Gpg({"--output", bobHome.File("mallory.pgp"), "--export", fpr});
  ASSERT_EQ(home.Gpg({"--batch", "--import", bobHome.File("mallory.pgp")}).exitCode, 0);
  WriteFile(bobHome.File("note.txt"), "hello\n");
  ASSERT_EQ(bobHome
                .Gpg({"--batch", "--output", bobHome.File("note.txt.pgp"), "--sign",
                      bobHome.File("note.txt")})
                .exitCode,
            0);
  auto safe = [](const std::string& out) {
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) EXPECT_TRUE(TerminalSafe(line)) << line;
  };
  auto shows = [](const std::string& out, const std::string& text) {
    EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
  };
  // A small keyring is read from gpg's colon listing; a big one from its plain listing, with
  // the colon listing for keys such as this one.
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big keyring" : "small keyring");
    if (big) {
      std::string params;
      for (int i = 1; i <= 80; ++i)  // a keyring well past 32 KiB
        params +=
            "Key-Type: eddsa\nKey-Curve: ed25519\nSubkey-Type: ecdh\nSubkey-Curve: "
            "cv25519\nName-Real: Many " +
            std::to_string(i) + "\nExpire-Date: 0\n%no-protection\n%commit\n";
      WriteFile(home.File("params"), params);
      ASSERT_EQ(home.Gpg({"--batch", "--gen-key", home.File("params")}).exitCode, 0);
    }
    for (const char* view : {"-kv", "-kvv", "-kvc"}) {
      RunResult r = home.Pgp({view});
      ASSERT_EQ(r.exitCode, 0) << r.output;
      safe(r.output);
      for (const auto& id : ids) shows(r.output, id.shown);
      shows(r.output, kAlice);
      if (std::string(view) == "-kvv")
        shows(r.output, "sig      " + fpr.substr(24) + "            " + ids[0].shown);
    }
  }
  // The signer of a message, as gpg's status lines name it.
  RunResult verified = home.Pgp({bobHome.File("note.txt.pgp"), "-o", home.File("note.txt")});
  EXPECT_EQ(verified.exitCode, 0) << verified.output;
  safe(verified.output);
  shows(verified.output, "Good signature from user \"" + ids[0].shown + "\"");
  // The key as a question about it and a report on it show it.
  RunResult copied = home.Pgp({"-kx", "Mallory", home.File("mallory.asc")});
  EXPECT_EQ(copied.exitCode, 0) << copied.output;
  safe(copied.output);
  shows(copied.output, "Key for user ID \"" + ids[0].shown + "\" copied");
  PtySession s = Pty({"-kr", "Mallory"});
  ASSERT_TRUE(s.Expect("Are you sure you want this key removed (y/N)? ")) << s.Output();
  s.SendLine("n");
  EXPECT_NE(s.Wait(), 0) << s.Output();
  shows(s.Output(), "Key for user ID: " + ids[0].shown);
  EXPECT_EQ(s.Output().find(primary), std::string::npos) << s.Output();
  EXPECT_EQ(s.Output().find("\x1b]0;owned"), std::string::npos) << s.Output();
  // Encrypting to the key, not certified here: gpg names it raw when it asks whether to use it.
  WriteFile(home.File("to-mallory.txt"), "hi\n");
  PtySession to = Pty({"-e", "to-mallory.txt", "Mallory"});
  ASSERT_TRUE(to.Expect("Are you sure you want to use this public key (y/N)? ")) << to.Output();
  to.SendLine("n");
  EXPECT_NE(to.Wait(), 0) << to.Output();
  shows(to.Output(), "Key for user ID: " + ids[0].shown);
  EXPECT_EQ(to.Output().find("\x1b]0;owned"), std::string::npos) << to.Output();
  // A secret key's user ID, as gpg names it raw when it asks for the pass phrase.
  const std::string own =
      "Own \x1b[2J \x9b"
      "5i \xc3 end";
  home.AddKey(own, "secret words");
  WriteFile(home.File("mine.txt"), "mine\n");
  PtySession sign = Pty({"-s", "mine.txt", "-u", "Own"});
  ASSERT_TRUE(sign.Expect("Enter pass phrase: ")) << sign.Output();
  shows(sign.Output(), "Key for user ID: Own \\x1b[2J \\x9b5i \\xc3 end");
  EXPECT_EQ(sign.Output().find(own), std::string::npos) << sign.Output();
  sign.SendLine("secret words");
  EXPECT_EQ(sign.Wait(), 0) << sign.Output();
}

}  // namespace
}  // namespace pgptest
