// A detached signature is checked by gpgv with the validity read from gpg's trust database: what
// the user sees is what gpg --verify made of it, line for line, and gpg still runs wherever
// gpgv's word and the database can't tell what gpg would say.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "pgp/gpg_home.h"

namespace pgptest {
namespace {

const char kText[] = "The meeting moves to Thursday.\n";

class DetachedCheck : public testing::Test {
 protected:
  // Signers in a home of their own, each with a signature over its own text file; the user's
  // home holds Alice's key and the public keys of all but Frank.
  void SetUp() override {
    home.AddKey("Alice Test <alice@example.org>");
    for (const char* who : {"Bob", "Carol", "Eve", "Frank", "Nora", "Sam"})
      fpr[who] = others.AddKey(std::string(who) + " Signer <" + who + "@example.org>");
    // Gina's key was made in 2020 and expired two days later, after she signed.
    Gpg(others, {"--faked-system-time", "20200101T000000!", "--quick-gen-key",
                 "Gina Signer <Gina@example.org>", "future-default", "default", "2d"});
    fpr["Gina"] = "Gina@example.org";
    // Sam signs with a subkey made for signing.
    Gpg(others, {"--quick-add-key", fpr["Sam"], "ed25519", "sign", "never"});
    for (const auto& [who, key] : fpr) {
      WriteFile(others.File(who + ".txt"), std::string(kText) + who + "\n");
      std::vector<std::string> sign = {
          "-u", key, "-b", "-o", home.File(who + ".txt.sig"), others.File(who + ".txt")};
      if (who == "Gina") sign.insert(sign.begin(), {"--faked-system-time", "20200101T120000!"});
      Gpg(others, sign);
      std::filesystem::copy_file(others.File(who + ".txt"), home.File(who + ".txt"));
      if (who == "Frank") continue;
      Gpg(others, {"--armor", "-o", others.File(who + ".asc"), "--export", key});
      Gpg(home, {"--import", others.File(who + ".asc")});
    }
    // Alice's own signature, over a text changed afterwards.
    WriteFile(home.File("Changed.txt"), kText);
    Gpg(home, {"-b", "-o", home.File("Changed.txt.sig"), home.File("Changed.txt")});
    WriteFile(home.File("Changed.txt"), std::string(kText) + "Or Friday.\n");
    WriteFile(home.File("Alice.txt"), kText);
    Gpg(home, {"-b", "-o", home.File("Alice.txt.sig"), home.File("Alice.txt")});
    // Carol's key is certified by Alice; Eve revoked hers; Nora's is trusted never.
    Gpg(home, {"--quick-lsign-key", fpr["Carol"]});
    std::string revocation = ReadFile(others.home + "/openpgp-revocs.d/" + fpr["Eve"] + ".rev");
    revocation.replace(revocation.find(":-----BEGIN"), 1, "");
    WriteFile(home.File("eve.rev"), revocation);
    Gpg(home, {"--import", home.File("eve.rev")});
    WriteFile(home.File("trust"), fpr["Nora"] + ":3:\n");
    Gpg(home, {"--import-ownertrust", home.File("trust")});
    // Every import leaves a check of the trust database due, which only gpg does.
    Gpg(home, {"--check-trustdb"});
  }

  static void Gpg(const GpgHome& h, std::vector<std::string> args) {
    args.insert(args.begin(),
                {"--batch", "--yes", "--pinentry-mode", "loopback", "--passphrase", ""});
    RunResult r = h.Gpg(args);
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }

  // pgp checking name's signature with gpg and gpgv behind wrappers that note each start.
  struct Checked {
    RunResult run;
    std::string starts;  // "gpg ARGS" or "gpgv ARGS", a line each
  };
  Checked Check(const std::string& name) {
    const std::string bin = home.work + "/../bin", log = home.work + "/../starts";
    const char* path = std::getenv("PATH");
    const std::string search = path ? path : "/usr/bin:/bin";
    std::filesystem::create_directories(bin);
    for (const char* engine : {"gpg", "gpgv"}) {
      const std::string wrapper = bin + "/" + engine;
      WriteFile(wrapper, std::string("#!/bin/sh\necho \"") + engine + " $*\" >> '" + log +
                             "'\nPATH='" + search + "' exec " + engine + " \"$@\"\n");
      chmod(wrapper.c_str(), 0755);
    }
    WriteFile(log, "");
    auto env = home.Env();
    env["PATH"] = bin + ":" + search;
    Checked c{RunCaptured(PgpArgv({name + ".txt.sig"}), env, home.work), ""};
    c.starts = ReadFile(log);
    return c;
  }

  GpgHome home, others;
  std::map<std::string, std::string> fpr;
};

// Each signer's check says what the check through gpg --verify says (an option gpgv can't
// account for in gpg.conf sends the check to gpg), and it ran the engine the case expects.
TEST_F(DetachedCheck, SaysWhatTheCheckThroughGpgSays) {
  const struct {
    const char* signer;
    bool gpgv;         // gpgv's check is taken; otherwise gpg --verify runs after it
    const char* says;  // a line the check must say
    bool uncertified;  // it warns that the key is not certified
    int exitCode;
  } cases[] = {
      {"Alice", true, "Good signature from user \"Alice Test <alice@example.org>\"", false, 0},
      {"Carol", true, "Good signature from user \"Carol Signer", false, 0},
      {"Bob", true, "Good signature from user \"Bob Signer", true, 0},
      {"Eve", true, "WARNING: the signing key has been revoked.", true, 0},
      {"Gina", true, "WARNING: the signing key has expired.", false, 0},
      {"Frank", true, "is not on your key ring.", false, 1},
      {"Changed", true, "Bad signature: the message was changed or forged.", false, 1},
      // A key trusted never fails gpg's check; a subkey's signature leaves the primary key's
      // expiry and revocation to gpg.
      {"Nora", false, "Good signature from user \"Nora Signer", true, 0},
      {"Sam", false, "Good signature from user \"Sam Signer", true, 0},
  };
  const std::string conf = ReadFile(home.home + "/gpg.conf");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signer);
    WriteFile(home.home + "/gpg.conf", conf);
    const Checked quick = Check(c.signer);
    EXPECT_TRUE(Has(quick.starts, "gpgv ")) << quick.starts;
    EXPECT_EQ(Has(quick.starts, " --verify "), !c.gpgv) << quick.starts;
    EXPECT_TRUE(Has(quick.run.output, c.says)) << quick.run.output;
    EXPECT_EQ(Has(quick.run.output, "not certified as belonging"), c.uncertified)
        << quick.run.output;
    EXPECT_EQ(quick.run.exitCode, c.exitCode) << quick.run.output;

    // The default trust model named: gpgv can't know that it changes nothing.
    WriteFile(home.home + "/gpg.conf", conf + "trust-model pgp\n");
    const Checked engine = Check(c.signer);
    EXPECT_FALSE(Has(engine.starts, "gpgv ")) << engine.starts;
    EXPECT_TRUE(Has(engine.starts, " --verify ")) << engine.starts;
    EXPECT_EQ(quick.run.output, engine.run.output);
    EXPECT_EQ(quick.run.exitCode, engine.run.exitCode);
  }
}

// A key certified since gpg last worked the validities out leaves a check due: gpg runs it (and
// records it), and the next check is gpgv's again, saying the same.
TEST_F(DetachedCheck, CheckDueGoesToGpg) {
  GpgHome late;
  const std::string key = late.AddKey("Lena Late <lena@example.org>");
  WriteFile(late.File("Lena.txt"), kText);
  Gpg(late, {"-u", key, "-b", "-o", home.File("Lena.txt.sig"), late.File("Lena.txt")});
  std::filesystem::copy_file(late.File("Lena.txt"), home.File("Lena.txt"));
  Gpg(late, {"--armor", "-o", late.File("lena.asc"), "--export", key});
  Gpg(home, {"--import", late.File("lena.asc")});
  const Checked before = Check("Lena");
  EXPECT_FALSE(Has(before.starts, " --verify ")) << before.starts;
  EXPECT_TRUE(Has(before.run.output, "not certified as belonging")) << before.run.output;
  Gpg(home, {"--quick-lsign-key", key});

  const Checked first = Check("Lena");
  EXPECT_FALSE(Has(first.starts, "gpgv ")) << first.starts;
  EXPECT_TRUE(Has(first.starts, " --verify ")) << first.starts;
  EXPECT_FALSE(Has(first.run.output, "not certified as belonging")) << first.run.output;
  const Checked second = Check("Lena");
  EXPECT_TRUE(Has(second.starts, "gpgv ")) << second.starts;
  EXPECT_FALSE(Has(second.starts, " --verify ")) << second.starts;
  EXPECT_EQ(second.run.output, first.run.output);
  EXPECT_EQ(second.run.exitCode, 0) << second.run.output;
}

}  // namespace
}  // namespace pgptest
