// The last line of a refusal is its true reason, as gpg's status lines tell it: not a wrong pass
// phrase when none could be asked or none could work, not a missing key the pass phrase made
// needless, not a missing key when the key has expired.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "pgp/gpg_home.h"
#include "pgp/packet_writer.h"
#include "pgp/pgp2_material.h"

namespace pgptest {
namespace {

// The last line a run showed.
class Verdicts : public testing::Test {
 protected:
  PtySession Pty(const std::vector<std::string>& args) {
    return PtySession(PgpArgv(args), home.work, home.Env());
  }
  GpgHome home;
};

// A session key packet to a pass phrase by the given scheme (S2K specifier), then encrypted
// data that is only noise: gpg gets as far as the pass phrase.
std::string PassphraseOnly(int scheme) {
  std::string s2k(1, static_cast<char>(scheme));
  if (scheme == 4) {
    s2k += std::string(16, '\x5a');         // salt
    s2k += std::string("\x01\x04\x10", 3);  // passes, parallelism, memory (2^16 KiB)
  } else {
    s2k += '\x08';                  // SHA-256
    s2k += std::string(8, '\x5a');  // salt
    s2k += '\x60';                  // iteration count
  }
  std::string skesk = std::string("\x04\x09", 2) + s2k;  // version 4, AES-256
  std::string seipd = "\x01" + std::string(64, '\x33');
  return Packet(3, skesk) + Packet(18, seipd);
}

TEST_F(Verdicts, AnArgon2MessageIsSaidToBeUnreadableAndNoPassPhraseIsAsked) {
  WriteFile(home.File("argon.pgp"), PassphraseOnly(4));
  const std::string unreadable =
      "This message is protected with a pass-phrase scheme (Argon2) that this GnuPG cannot read.";
  for (const char* op : {"", "-m", "-b"}) {
    SCOPED_TRACE(op);
    std::vector<std::string> args = {"argon.pgp"};
    if (*op) args.insert(args.begin(), op);
    PtySession s = Pty(args);
    EXPECT_NE(s.Wait(), 0);
    EXPECT_EQ(AsOneLine(s.Output()).find("Enter pass phrase"), std::string::npos) << s.Output();
    EXPECT_NE(AsOneLine(s.Output()).find(unreadable), std::string::npos) << s.Output();
    EXPECT_EQ(s.Output().find("Bad pass phrase"), std::string::npos) << s.Output();
  }
  RunResult r = home.Pgp({"argon.pgp"});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_EQ(LastLine(r.output), unreadable) << r.output;
  EXPECT_FALSE(Exists(home.File("argon")));

  // The same message by a scheme gpg knows is gpg's to try: the pass phrase is asked.
  WriteFile(home.File("iterated.pgp"), PassphraseOnly(3));
  PtySession s = Pty({"iterated.pgp"});
  EXPECT_TRUE(s.Expect("Enter pass phrase: ")) << s.Output();
  s.SendLine("");
  EXPECT_NE(s.Wait(), 0);
  EXPECT_EQ(s.Output().find("Argon2"), std::string::npos) << s.Output();
}

TEST_F(Verdicts, APassPhraseThatOpenedTheMessageMakesTheMissingKeyNoReason) {
  // The message is to a pass phrase and to a key of someone else, signed by a third: this home
  // holds neither key.
  GpgHome other;
  other.AddKey("Stranger <stranger@example.org>");
  other.AddKey("Signer <signer@example.org>");
  WriteFile(other.File("memo.txt"), "memo\n");
  RunResult made = other.Gpg({"--batch", "--pinentry-mode", "loopback", "--passphrase", "sym",
                              "--trust-model", "always", "-s", "-u", "Signer", "-c", "-e", "-r",
                              "Stranger", "-o", home.File("both.pgp"), other.File("memo.txt")});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  RunResult listed = other.Gpg({"--with-colons", "--list-keys", "Signer"});
  size_t pub = listed.output.find("pub:");
  ASSERT_NE(pub, std::string::npos);
  // pub:validity:bits:algo:KEYID:...
  std::string keyId;
  {
    size_t at = pub;
    for (int i = 0; i < 4; ++i) at = listed.output.find(':', at) + 1;
    keyId = listed.output.substr(at, 16);
  }

  PtySession s = Pty({"both.pgp", "-o", "back.txt"});
  ASSERT_TRUE(s.Expect("Enter pass phrase: ")) << s.Output();
  s.SendLine("sym");
  EXPECT_NE(s.Wait(), 0);
  std::string shown = AsOneLine(s.Output());
  EXPECT_EQ(shown.find("secret key"), std::string::npos) << s.Output();
  const std::string last = "Can't check the signature without the signer's key (key ID " + keyId +
                           "); the message can't be trusted.";
  ASSERT_GE(shown.size(), last.size());
  EXPECT_EQ(shown.substr(shown.find_last_not_of(' ') + 1 - last.size(), last.size()), last)
      << s.Output();
  EXPECT_FALSE(Exists(home.File("back.txt")));
}

TEST_F(Verdicts, WithoutATerminalNoPassPhraseCanBeAskedAndTheLastLineSaysSo) {
  home.AddKey("Locked Key <locked@example.org>", "right phrase");
  WriteFile(home.File("memo.txt"), "memo\n");
  ASSERT_EQ(home.Gpg({"--batch", "--trust-model", "always", "-e", "-r", "Locked", "-o",
                      home.File("to-key.pgp"), home.File("memo.txt")})
                .exitCode,
            0);
  ASSERT_EQ(home.Gpg({"--batch", "--pinentry-mode", "loopback", "--passphrase", "sym", "-c", "-o",
                      home.File("sym.pgp"), home.File("memo.txt")})
                .exitCode,
            0);
  struct Case {
    std::vector<std::string> args;
    std::string made;
  } cases[] = {
      {{"to-key.pgp", "-o", "out1.txt"}, "out1.txt"},
      {{"sym.pgp", "-o", "out2.txt"}, "out2.txt"},
      {{"-m", "to-key.pgp"}, ""},
      {{"-s", "memo.txt", "-u", "Locked"}, "memo.txt.pgp"},
      {{"-sb", "memo.txt", "-u", "Locked"}, "memo.txt.sig"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    RunResult r = home.Pgp(c.args);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(LastLine(r.output), "No terminal to ask the pass phrase on.") << r.output;
    EXPECT_EQ(r.output.find("Bad pass phrase"), std::string::npos) << r.output;
    if (!c.made.empty()) {
      EXPECT_FALSE(Exists(home.File(c.made)));
    }
  }
}

TEST_F(Verdicts, AnEmptyPassPhraseIsSaidToBeNoneRatherThanWrongOrDamage) {
  home.AddKey("Locked Key <locked@example.org>", "right phrase");
  WriteFile(home.File("memo.txt"), "memo\n");
  ASSERT_EQ(home.Gpg({"--batch", "--trust-model", "always", "-e", "-r", "Locked", "-o",
                      home.File("to-key.pgp"), home.File("memo.txt")})
                .exitCode,
            0);
  ASSERT_EQ(home.Gpg({"--batch", "--pinentry-mode", "loopback", "--passphrase", "sym", "-c", "-o",
                      home.File("sym.pgp"), home.File("memo.txt")})
                .exitCode,
            0);
  for (auto args : {std::vector<std::string>{"to-key.pgp", "-o", "out1.txt"},
                    std::vector<std::string>{"sym.pgp", "-o", "out2.txt"},
                    std::vector<std::string>{"-s", "memo.txt", "-u", "Locked"}}) {
    SCOPED_TRACE(args[0]);
    PtySession s = Pty(args);
    ASSERT_TRUE(s.Expect("Enter pass phrase: ")) << s.Output();
    s.SendLine("");
    EXPECT_NE(s.Wait(), 0);
    EXPECT_EQ(LastLine(s.Output()), "No pass phrase given.") << s.Output();
    EXPECT_EQ(s.Output().find("Bad pass phrase"), std::string::npos) << s.Output();
  }
  EXPECT_FALSE(Exists(home.File("out1.txt")));
  EXPECT_FALSE(Exists(home.File("out2.txt")));
  EXPECT_FALSE(Exists(home.File("memo.txt.pgp")));
}

// gpg1 takes a pass phrase only at its start, so it is asked for only once gpg1 said it needs
// one: without a terminal that is said, not a wrong pass phrase.
TEST_F(Verdicts, WithoutATerminalAPgp2KeysPassPhraseCantBeAskedEither) {
  const std::string root = std::filesystem::path(home.home).parent_path().string();
  Pgp2Material material(root);
  const std::string copy = home.File("to-bob.pgp");
  std::filesystem::copy_file(material.Src("to-bob.pgp"), copy);
  auto env = home.Env();
  env["PGPPATH"] = material.old;
  RunResult r = RunCaptured(PgpArgv({"to-bob.pgp"}), env, home.work);
  EXPECT_NE(r.exitCode, 0);
  EXPECT_EQ(LastLine(r.output), "No terminal to ask the pass phrase on.") << r.output;
  EXPECT_FALSE(Exists(home.File("to-bob")));
}

TEST_F(Verdicts, AnExpiredOrRevokedSigningKeyIsSaidToBeSo) {
  WriteFile(home.File("memo.txt"), "memo\n");
  // Made in 2002 to last a year.
  RunResult old = home.Gpg({"--batch", "--faked-system-time", "20020101T000000", "--pinentry-mode",
                            "loopback", "--passphrase", "", "--quick-gen-key",
                            "Old Signer <old@example.org>", "rsa2048", "sign", "1y"});
  ASSERT_EQ(old.exitCode, 0) << old.output;
  // Revoked with the certificate gpg made for it (its armor line is kept from use by a colon).
  std::string fpr = home.AddKey("Gone Signer <gone@example.org>");
  std::string cert = ReadFile(home.home + "/openpgp-revocs.d/" + fpr + ".rev");
  size_t colon = cert.find(":-----BEGIN");
  ASSERT_NE(colon, std::string::npos);
  WriteFile(home.File("revoke.asc"), cert.substr(colon + 1));
  ASSERT_EQ(home.Gpg({"--batch", "--import", home.File("revoke.asc")}).exitCode, 0);

  struct Case {
    std::vector<std::string> args;
    std::string last;
  } cases[] = {
      {{"-s", "memo.txt", "-u", "Old Signer"}, "The key for user ID \"Old Signer\" has expired."},
      {{"-sb", "memo.txt", "-u", "old@example.org"},
       "The key for user ID \"old@example.org\" has expired."},
      {{"-s", "memo.txt", "-u", "Gone Signer"},
       "The key for user ID \"Gone Signer\" has been revoked."},
      // A user id that names no key at all keeps its own line.
      {{"-s", "memo.txt", "-u", "Nobody"}, "No secret key found for user ID \"Nobody\"."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[3]);
    RunResult r = home.Pgp(c.args);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(LastLine(r.output), c.last) << r.output;
    EXPECT_FALSE(Exists(home.File("memo.txt.pgp")));
    EXPECT_FALSE(Exists(home.File("memo.txt.sig")));
  }
}

}  // namespace
}  // namespace pgptest
