// The progress line of long work: on a terminal only, rewritten in place and cleared at the end.
#include <gtest/gtest.h>

#include <random>

#include "pgp/gpg_home.h"

namespace pgptest {
namespace {

std::string Noise(size_t n) {
  std::mt19937 gen(11);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

class ProgressLine : public testing::Test {
 protected:
  void SetUp() override {
    home.AddKey("Alice Test <alice@example.org>");
    WriteFile(home.File("big.bin"), Noise(24 << 20));
  }
  // The work counts as long at once, so that a fast machine still shows the line.
  std::map<std::string, std::string> Env() {
    auto env = home.Env();
    env["CIPHERDESK_PROGRESS_DELAY_MS"] = "0";
    return env;
  }
  GpgHome home;
};

TEST_F(ProgressLine, ShownOnATerminalAndCleared) {
  struct Case {
    std::vector<std::string> args;
    std::string output;
    std::vector<std::string> shown;  // in this order
  } cases[] = {
      {{"-e", "big.bin", "Alice"},
       "big.bin.pgp",
       {"Encrypting 'big.bin' [", "[##############################] 24.0 of 24.0 MiB"}},
      {{"big.bin.pgp", "-o", "back.bin"},
       "back.bin",
       {"Decrypting 'big.bin.pgp' [", "#] 24.0 of 24.0 MiB"}},
      {{"-s", "big.bin", "-o", "signed.pgp"},
       "signed.pgp",
       {"Signing 'big.bin' [", "[##############################] 24.0 of 24.0 MiB"}},
      // Two stages, each counted on its own; the check follows the text, not the signature. The
      // noise is stored as it is, not compressed, so the message is the text's size and a little.
      {{"-b", "signed.pgp"},
       "signed",
       {"Detaching the signature of 'signed.pgp' [", "#] 24.0 of 24.0 MiB",
        "Checking the signature of 'signed' [", "#] 24.0 of 24.0 MiB"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    PtySession s(PgpArgv(c.args), home.work, Env());
    for (const auto& text : c.shown) ASSERT_TRUE(s.Expect(text, 30000)) << text << s.Output();
    // The line is taken away before the last message.
    ASSERT_TRUE(s.Expect("\x1b[K", 30000)) << s.Output();
    EXPECT_EQ(s.Wait(30000), 0) << s.Output();
    EXPECT_EQ(s.Output().find(" bytes"), std::string::npos) << s.Output();
    EXPECT_TRUE(Exists(home.File(c.output)));
  }
}

TEST_F(ProgressLine, NeverInFilesOrPipes) {
  // Without a terminal at all.
  RunResult piped = RunCaptured(PgpArgv({"-e", "big.bin", "Alice"}), Env(), home.work);
  ASSERT_EQ(piped.exitCode, 0) << piped.output;
  EXPECT_EQ(piped.output.find(" MiB"), std::string::npos) << piped.output;
  // On a terminal, with standard output sent to a file.
  std::string cmd = std::string("exec '") + PGP_BINARY + "' big.bin.pgp -o back.bin > log.txt";
  PtySession s({"sh", "-c", cmd}, home.work, Env());
  EXPECT_EQ(s.Wait(30000), 0) << s.Output();
  EXPECT_EQ(ReadFile(home.File("log.txt")).find(" MiB"), std::string::npos);
  EXPECT_EQ(s.Output().find(" MiB"), std::string::npos) << s.Output();
  EXPECT_EQ(ReadFile(home.File("back.bin")), ReadFile(home.File("big.bin")));
}

}  // namespace
}  // namespace pgptest
