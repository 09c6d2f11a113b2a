// -b takes a signed message apart into its text and a detached signature: under the names -o
// gives, and with every signature the message carries.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "pgp/gpg_home.h"

namespace pgptest {
namespace {

const char kAlice[] = "Alice Test <alice@example.org>";
const char kBob[] = "Bob Other <bob@example.org>";
const char kText[] = "first line\n- a line with a dash\nlast line\n";

class Detach : public testing::Test {
 protected:
  void SetUp() override {
    aliceFpr = home.AddKey(kAlice);
    bobFpr = home.AddKey(kBob);
    WriteFile(home.File("doc.txt"), kText);
  }

  // The signature packets of a file, by their key IDs, as gpg reads them.
  std::vector<std::string> SignatureKeyIds(const std::string& name) const {
    std::vector<std::string> ids;
    std::istringstream in(home.Gpg({"--list-packets", name}).output);
    for (std::string line; std::getline(in, line);)
      if (line.rfind(":signature packet:", 0) == 0)
        ids.push_back(line.substr(line.find("keyid ") + 6, 16));
    return ids;
  }

  // The keys whose good signatures gpg finds in the detached pair.
  std::vector<std::string> GoodSigners(const std::string& sig, const std::string& text) const {
    std::vector<std::string> ids;
    std::istringstream in(home.Gpg({"--status-fd", "1", "--verify", sig, text}).output);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("[GNUPG:] GOODSIG ", 0) == 0) ids.push_back(line.substr(17, 16));
    return ids;
  }

  // doc.txt clear-signed by Alice and Bob: gpg's one block holding both, or a block each.
  void ClearSignByBoth(const std::string& name, bool blockEach) {
    if (!blockEach) {
      RunResult r = home.Gpg(
          {"--batch", "--yes", "--clearsign", "-u", aliceFpr, "-u", bobFpr, "-o", name, "doc.txt"});
      ASSERT_EQ(r.exitCode, 0) << r.output;
      return;
    }
    for (const auto& [who, out] : {std::pair{aliceFpr, "a.asc"}, std::pair{bobFpr, "b.asc"}}) {
      RunResult r = home.Gpg({"--batch", "--yes", "--clearsign", "-u", who, "-o", out, "doc.txt"});
      ASSERT_EQ(r.exitCode, 0) << r.output;
    }
    const std::string b = ReadFile(home.File("b.asc"));
    WriteFile(home.File(name),
              ReadFile(home.File("a.asc")) + b.substr(b.find("-----BEGIN PGP SIGNATURE-----")));
  }

  GpgHome home;
  std::string aliceFpr, bobFpr;
};

// -o names the text; the signature is named after it as it is after the text's usual name.
TEST_F(Detach, OutputSwitchNamesTheTextAndItsSignature) {
  ASSERT_EQ(home.Gpg({"--batch", "-u", aliceFpr, "-o", "doc.txt.pgp", "-s", "doc.txt"}).exitCode,
            0);
  ASSERT_EQ(
      home.Gpg({"--batch", "-u", aliceFpr, "-o", "doc.txt.asc", "--clearsign", "doc.txt"}).exitCode,
      0);
  ASSERT_EQ(mkdir(home.File("kept").c_str(), 0755), 0);
  struct Case {
    std::string input, output, text, sig;
    std::string content;  // of the text
  } cases[] = {
      {"doc.txt.pgp", "chosen.txt", "chosen.txt", "chosen.txt.sig", kText},
      {"doc.txt.pgp", "chosen.asc", "chosen.asc", "chosen.sig", kText},
      {"doc.txt.pgp", "kept/doc", "kept/doc", "kept/doc.sig", kText},
      // The line end before a clear-signed text's signature is not part of the text.
      {"doc.txt.asc", "clear", "clear", "clear.sig", std::string(kText, sizeof kText - 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input + " -o " + c.output);
    RunResult r = home.Pgp({"-b", c.input, "-o", c.output});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Plaintext filename: " + c.text + "\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Signature certificate: " + c.sig + "\n"), std::string::npos)
        << r.output;
    EXPECT_EQ(ReadFile(home.File(c.text)), c.content);
    EXPECT_EQ(GoodSigners(c.sig, c.text), std::vector<std::string>{aliceFpr.substr(24)});
    // Nothing under the names the text would have had without -o.
    EXPECT_FALSE(Exists(home.File("doc.txt.sig")));
    EXPECT_FALSE(Exists(home.File("doc.sig")));
    EXPECT_EQ(ReadFile(home.File("doc.txt")), kText);
  }
}

// A clear-signed text signed by two keys, whichever way the signatures are armored, gives a
// signature file that holds both, and -b says both.
TEST_F(Detach, ClearSignedTextKeepsEverySignature) {
  for (bool blockEach : {false, true}) {
    SCOPED_TRACE(blockEach ? "a block each" : "one block");
    ClearSignByBoth("both.asc", blockEach);
    RunResult r = home.Pgp({"-b", "both.asc"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    for (const char* who : {kAlice, kBob})
      EXPECT_NE(r.output.find("Good signature from user \"" + std::string(who) + "\""),
                std::string::npos)
          << who << "\n"
          << r.output;
    const std::vector<std::string> both = {aliceFpr.substr(24), bobFpr.substr(24)};
    EXPECT_EQ(SignatureKeyIds("both.sig"), both);
    EXPECT_EQ(GoodSigners("both.sig", "both"), both);
    std::remove(home.File("both").c_str());
    std::remove(home.File("both.sig").c_str());
  }
}

// One of two signature blocks made over another text, or damaged, first or last: nothing is
// detached, rather than a pair with that signature left out.
TEST_F(Detach, ASignatureThatFailsIsNeverDropped) {
  ClearSignByBoth("both.asc", true);
  const std::string marker = "-----BEGIN PGP SIGNATURE-----";
  const std::string both = ReadFile(home.File("both.asc"));
  const size_t first = both.find(marker), second = both.rfind(marker);
  const std::string text = both.substr(0, first), good = both.substr(first, second - first);
  WriteFile(home.File("other.txt"), "another text\n");
  ASSERT_EQ(
      home.Gpg({"--batch", "-u", bobFpr, "-o", "other.asc", "--clearsign", "other.txt"}).exitCode,
      0);
  const std::string other = ReadFile(home.File("other.asc"));
  const std::string foreign = other.substr(other.find(marker));
  std::string damaged = good;
  const size_t base64 = damaged.find("\n\n") + 2;
  damaged[base64] = damaged[base64] == 'A' ? 'B' : 'A';
  const char kBad[] = "Bad signature: the message was changed or forged.\n";
  const char kDamaged[] = "The message is damaged.\n";
  struct Case {
    const char* name;
    std::string blocks;
    const char* reason;  // the last line
  } cases[] = {
      {"foreign-last.asc", good + foreign, kBad},
      {"foreign-first.asc", foreign + good, kBad},
      {"damaged-last.asc", good + damaged, kDamaged},
      {"damaged-first.asc", damaged + good, kDamaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(home.File(c.name), text + c.blocks);
    RunResult r = home.Pgp({"-b", c.name});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(r.output.ends_with(c.reason)) << r.output;
    const std::string base = std::string(c.name).substr(0, std::string(c.name).size() - 4);
    EXPECT_FALSE(Exists(home.File(base))) << r.output;
    EXPECT_FALSE(Exists(home.File(base + ".sig"))) << r.output;
  }
}

}  // namespace
}  // namespace pgptest
