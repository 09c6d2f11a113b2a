// PGP 2 material from the menus: the forms hand their command lines to our pgp,
// which reads and writes the old format with GnuPG 1.4.
#include <gtest/gtest.h>

#include <cstdlib>

#include "pgp/pgp2_material.h"
#include "support/program.h"

namespace {

using namespace cd::test;

// Each test gets a new GnuPG home beside scratch copies of two sample files, so the scripts can
// type bare file names. GNUPGHOME names that home and PGPPATH the material's `old` directory,
// which keeps the user's own key rings out of the run.
class OldKeys : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    home_ = dir_ / "home";
    fs::create_directories(home_);
    fs::permissions(home_, fs::perms::owner_all);
    // With these two settings GnuPG looks for keys in local key rings only, so a missing key
    // starts no network lookup.
    std::ofstream(home_ / "gpg.conf") << "auto-key-locate local\nno-auto-key-retrieve\n";
    fs::create_directories(dir_ / "m");
    material_ = std::make_unique<pgptest::Pgp2Material>((dir_ / "m").string());
    for (const char* f : {"signed-to-bob.pgp", "letter.txt"})
      fs::copy_file(material_->Src(f), dir_ / f);
  }
  void TearDown() override {
    // GnuPG's daemons for this home are found through its path, so they are stopped first, before
    // the material and the base fixture are taken down.
    RunCommand({"gpgconf", "--homedir", home_.string(), "--kill", "all"});
    material_.reset();
    ScratchTest::TearDown();
  }
  Result Go(const std::string& events) {
    return RunProgram(CIPHERDESK_BINARY, dir_, "mouse 0 0 0\nmouse 0 0 0\n" + events, {"-M"},
                      {"CIPHERDESK_DISPLAY=headless", "GNUPGHOME=" + home_.string(),
                       "PGPPATH=" + material_->old});
  }
  std::string Screen(const char* name) { return ReadFile(dir_ / name); }
  fs::path home_;
  std::unique_ptr<pgptest::Pgp2Material> material_;
};

TEST_F(OldKeys, DecryptFormOpensASignedPgp2MessageWithThePassPhraseTypedAtTheTool) {
  Result r =
      Go("key d\nkey 1\nline signed-to-bob.pgp\nline\nline plain.txt\n"
         "tool bob pass\ntext dec.txt\nkey Space\nkey x\n");
  ASSERT_EQ(r.status, 0) << r.err << Screen("dec.txt");
  EXPECT_EQ(ReadFile(dir_ / "plain.txt"), pgptest::Pgp2Material::kLetter) << Screen("dec.txt");
  EXPECT_NE(Screen("dec.txt").find("Good signature from user \"Old Alice"), std::string::npos)
      << Screen("dec.txt");
  EXPECT_EQ(Screen("dec.txt").find("bob pass"), std::string::npos) << "never echoed";
}

TEST_F(OldKeys, EncryptFormWritesToAPgp2KeyInTheOldFormat) {
  Result r =
      Go("key e\nkey 1\nline letter.txt\nline Old Bob\nline\nline\nline\n"
         "tool y\ntext enc.txt\nkey Space\nkey x\n");
  ASSERT_EQ(r.status, 0) << r.err << Screen("enc.txt");
  EXPECT_NE(Screen("enc.txt").find("old, weak PGP 2 format"), std::string::npos)
      << Screen("enc.txt");
  ASSERT_TRUE(fs::exists(dir_ / "letter.txt.pgp")) << Screen("enc.txt");
  // This decryption goes around the program under test. `--output -` sends the plain text to
  // standard output, so the letter can be searched for in the captured text.
  pgptest::RunResult dec = material_->Gpg1({"--passphrase", "bob pass", "--output", "-",
                                            "--decrypt", (dir_ / "letter.txt.pgp").string()});
  EXPECT_EQ(dec.exitCode, 0) << dec.output;
  EXPECT_NE(dec.output.find(pgptest::Pgp2Material::kLetter), std::string::npos) << dec.output;
  // Tag 9 is the encrypted packet without an integrity check, the one PGP 2 can read. GnuPG would
  // also decrypt the newer tag 18 packet, so the step above cannot tell the two apart and the dump
  // has to.
  pgptest::RunResult dump =
      pgptest::RunCaptured({"pgpdump", (dir_ / "letter.txt.pgp").string()}, {});
  EXPECT_NE(dump.output.find("Symmetrically Encrypted Data Packet(tag 9)"), std::string::npos)
      << dump.output;
}

}  // namespace
