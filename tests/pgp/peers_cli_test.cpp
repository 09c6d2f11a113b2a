// Messages exchanged with two other OpenPGP implementations, Sequoia's sq and RNP, both ways:
// what our pgp encrypts or signs they decrypt or verify, and what they make our pgp reads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "pgp/gpg_home.h"

namespace pgptest {
namespace {

const char kAlice[] = "Alice Test <alice@example.org>";
const char kPeer[] = "Peer Person <peer@example.org>";
const char kText[] = "Words that travel between programs.\nSecond line.\n";

bool OnPath(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  size_t start = 0;
  for (;;) {
    size_t colon = dirs.find(':', start);
    std::string dir =
        dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!dir.empty() && access((dir + "/" + tool).c_str(), X_OK) == 0) return true;
    if (colon == std::string::npos) return false;
    start = colon + 1;
  }
}

// Our side: Alice, whose secret key is here, and the peer's public key. The peer's key pair is
// made by gpg in a home of its own and handed to the other program as files.
class Peers : public testing::Test {
 protected:
  void SetUp() override {
    aliceFpr = home.AddKey(kAlice);
    peerFpr = peerHome.AddKey(kPeer);
    peerHome.Gpg({"--armor", "--output", File("peer.key"), "--export-secret-keys", peerFpr});
    peerHome.Gpg({"--armor", "--output", File("peer.cert"), "--export", peerFpr});
    home.Gpg({"--armor", "--output", File("alice.key"), "--export-secret-keys", aliceFpr});
    home.Gpg({"--armor", "--output", File("alice.cert"), "--export", aliceFpr});
    RunResult imp = home.Gpg({"--batch", "--import", File("peer.cert")});
    ASSERT_EQ(imp.exitCode, 0) << imp.output;
    // Trusted as the user would after checking it, so encrypting to it asks nothing.
    home.Gpg({"--batch", "--quick-lsign-key", peerFpr});
    WriteFile(File("msg.txt"), kText);
  }

  std::string File(const std::string& name) const { return home.File(name); }

  // A peer program run in the work folder with a home of its own (nothing of the user's).
  RunResult Peer(const std::vector<std::string>& argv) const {
    return RunCaptured(argv, {{"HOME", peerHome.work}, {"GNUPGHOME", peerHome.home}}, home.work);
  }

  void ExpectGoodSignatureBy(const RunResult& r, const std::string& who) {
    EXPECT_NE(r.output.find("Good signature from user \"" + who + "\""), std::string::npos)
        << r.output;
  }

  // What a peer made (its run `theirs`) is read by our pgp with `pgp`: decrypted back to
  // back.txt when the arguments name an output, its signature found good when it has one.
  void ExpectWeRead(const RunResult& theirs, const std::vector<std::string>& pgp,
                    bool signedByPeer) {
    std::remove(File("back.txt").c_str());
    ASSERT_EQ(theirs.exitCode, 0) << theirs.output;
    RunResult ours = home.Pgp(pgp);
    EXPECT_EQ(ours.exitCode, 0) << ours.output;
    if (pgp.size() > 1) {
      EXPECT_EQ(ReadFile(File("back.txt")), kText);
    }
    if (signedByPeer) ExpectGoodSignatureBy(ours, kPeer);
  }

  GpgHome home, peerHome;
  std::string aliceFpr, peerFpr;
};

TEST_F(Peers, SequoiaReadsOursAndWeReadSequoias) {
  if (!OnPath("sq")) GTEST_SKIP() << "sq (Debian package sq) is not installed";
  struct Case {
    std::vector<std::string> pgp;
    std::string made;
    std::vector<std::string> sq;
  } outgoing[] = {
      {{"-e", "msg.txt", "Peer"},
       "msg.txt.pgp",
       {"sq", "decrypt", "--recipient-key", "peer.key", "-o", "out.txt", "msg.txt.pgp"}},
      {{"-es", "msg.txt", "Peer"},
       "msg.txt.pgp",
       {"sq", "decrypt", "--recipient-key", "peer.key", "--signer-cert", "alice.cert", "-o",
        "out.txt", "msg.txt.pgp"}},
      {{"-sa", "msg.txt"},
       "msg.txt.asc",
       {"sq", "verify", "--signer-cert", "alice.cert", "-o", "out.txt", "msg.txt.asc"}},
      {{"-sb", "msg.txt"},
       "msg.txt.sig",
       {"sq", "verify", "--signer-cert", "alice.cert", "--detached", "msg.txt.sig", "msg.txt"}},
  };
  for (const auto& c : outgoing) {
    SCOPED_TRACE("pgp " + c.pgp[0] + ", then " + c.sq[1]);
    std::remove(File("out.txt").c_str());
    RunResult ours = home.Pgp(c.pgp);
    ASSERT_EQ(ours.exitCode, 0) << ours.output;
    RunResult theirs = Peer(c.sq);
    EXPECT_EQ(theirs.exitCode, 0) << theirs.output;
    if (c.made != "msg.txt.sig") {
      EXPECT_EQ(ReadFile(File("out.txt")), kText);
    }
    // A changed byte in the text makes the peer refuse the signature.
    if (c.made == "msg.txt.sig") {
      WriteFile(File("msg.txt"), std::string(kText) + "!");
      EXPECT_NE(Peer(c.sq).exitCode, 0);
      WriteFile(File("msg.txt"), kText);
    }
    std::remove(File(c.made).c_str());
  }

  struct Back {
    std::vector<std::string> sq;
    std::vector<std::string> pgp;
    bool signedByPeer;
  } incoming[] = {
      {{"sq", "encrypt", "--recipient-cert", "alice.cert", "-o", "in.pgp", "msg.txt"},
       {"in.pgp", "-o", "back.txt"},
       false},
      {{"sq", "encrypt", "--recipient-cert", "alice.cert", "--signer-key", "peer.key", "-o",
        "in.pgp", "msg.txt"},
       {"in.pgp", "-o", "back.txt"},
       true},
      {{"sq", "sign", "--signer-key", "peer.key", "-o", "in.pgp", "msg.txt"},
       {"in.pgp", "-o", "back.txt"},
       true},
      {{"sq", "sign", "--detached", "--signer-key", "peer.key", "-o", "msg.txt.sig", "msg.txt"},
       {"msg.txt.sig"},
       true},
  };
  for (const auto& c : incoming) {
    SCOPED_TRACE(c.sq[1] + " " + c.sq[3] + ", then pgp");
    ExpectWeRead(Peer(c.sq), c.pgp, c.signedByPeer);
    std::remove(File("in.pgp").c_str());
    std::remove(File("msg.txt.sig").c_str());
  }
}

TEST_F(Peers, RnpReadsOursAndWeReadRnps) {
  if (!OnPath("rnp") || !OnPath("rnpkeys"))
    GTEST_SKIP() << "rnp (Debian package rnp) is not installed";
  // RNP keeps keys in a home of its own: the peer's key pair and Alice's public key.
  const std::string rnpHome = peerHome.File("rnp");
  ASSERT_EQ(mkdir(rnpHome.c_str(), 0700), 0);
  for (const char* key : {"peer.key", "alice.cert"}) {
    RunResult r = Peer({"rnpkeys", "--homedir", rnpHome, "--import", File(key)});
    ASSERT_EQ(r.exitCode, 0) << key << ": " << r.output;
  }
  auto rnp = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"rnp", "--homedir", rnpHome});
    return Peer(args);
  };
  struct Case {
    std::vector<std::string> pgp;
    std::string made;
    std::vector<std::string> rnp;
  } outgoing[] = {
      {{"-e", "msg.txt", "Peer"},
       "msg.txt.pgp",
       {"--decrypt", "msg.txt.pgp", "--output", "out.txt"}},
      {{"-esa", "msg.txt", "Peer"},
       "msg.txt.asc",
       {"--decrypt", "msg.txt.asc", "--output", "out.txt"}},
      {{"-s", "msg.txt"}, "msg.txt.pgp", {"--verify", "msg.txt.pgp", "--output", "out.txt"}},
      {{"-sb", "msg.txt"}, "msg.txt.sig", {"--verify", "msg.txt.sig"}},
  };
  for (const auto& c : outgoing) {
    SCOPED_TRACE("pgp " + c.pgp[0] + ", then rnp " + c.rnp[0]);
    std::remove(File("out.txt").c_str());
    RunResult ours = home.Pgp(c.pgp);
    ASSERT_EQ(ours.exitCode, 0) << ours.output;
    RunResult theirs = rnp(c.rnp);
    EXPECT_EQ(theirs.exitCode, 0) << theirs.output;
    if (c.made == "msg.txt.sig") {
      WriteFile(File("msg.txt"), std::string(kText) + "!");
      EXPECT_NE(rnp(c.rnp).exitCode, 0) << "a changed text still verifies";
      WriteFile(File("msg.txt"), kText);
    } else {
      EXPECT_EQ(ReadFile(File("out.txt")), kText);
    }
    std::remove(File(c.made).c_str());
  }

  struct Back {
    std::vector<std::string> rnp;
    std::vector<std::string> pgp;
    bool signedByPeer;
  } incoming[] = {
      {{"-e", "-r", "alice@example.org", "msg.txt", "--output", "in.pgp"},
       {"in.pgp", "-o", "back.txt"},
       false},
      {{"-e", "-s", "-r", "alice@example.org", "-u", "peer@example.org", "--password", "",
        "--armor", "msg.txt", "--output", "in.asc"},
       {"in.asc", "-o", "back.txt"},
       true},
      {{"--sign", "-u", "peer@example.org", "--password", "", "msg.txt", "--output", "in.pgp"},
       {"in.pgp", "-o", "back.txt"},
       true},
      {{"--sign", "--detach", "-u", "peer@example.org", "--password", "", "msg.txt", "--output",
        "msg.txt.sig"},
       {"msg.txt.sig"},
       true},
  };
  for (const auto& c : incoming) {
    SCOPED_TRACE("rnp " + c.rnp[0] + " " + c.rnp[1] + ", then pgp");
    ExpectWeRead(rnp(c.rnp), c.pgp, c.signedByPeer);
    for (const char* f : {"in.pgp", "in.asc", "msg.txt.sig"}) std::remove(File(f).c_str());
  }

  // AEAD data to a pass phrase comes behind a version 5 session key packet, which GnuPG 2.2
  // reads: it is not one for a newer OpenPGP only.
  for (const char* mode : {"--aead=ocb", "--aead=eax"}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(
        rnp({"-c", mode, "--password", "rnp pass", "msg.txt", "--output", "aead.pgp"}).exitCode, 0);
    PtySession s(PgpArgv({"aead.pgp", "-o", "back.txt"}), home.work, home.Env());
    ASSERT_TRUE(s.Expect("Enter pass phrase: ")) << s.Output();
    s.SendLine("rnp pass");
    EXPECT_EQ(s.Wait(), 0) << s.Output();
    EXPECT_EQ(ReadFile(File("back.txt")), kText);
    for (const char* f : {"aead.pgp", "back.txt"}) std::remove(File(f).c_str());
  }
}

}  // namespace
}  // namespace pgptest
