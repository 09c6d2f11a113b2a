// Owner trust (-ke) and the disabled mark (-kd) share one byte of gpg's trust database: changing
// one keeps the other, and runs at once do not write over each other's change.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pgp/gpg_home.h"

namespace pgptest {
namespace {

const char kBob[] = "Bob Other <bob@example.org>";
const char kDisable[] = "Disable this key (y/N)? ";
const char kEnable[] = "This key is disabled. Enable it again (y/N)? ";

class Trust : public testing::Test {
 protected:
  void SetUp() override {
    home.AddKey("Alice Test <alice@example.org>");
    bobFpr = bobHome.AddKey(kBob);
    bobHome.Gpg({"--armor", "--output", bobHome.File("bob.asc"), "--export", bobFpr});
    RunResult r = home.Gpg({"--batch", "--import", bobHome.File("bob.asc")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }

  PtySession Pty(const std::vector<std::string>& args) {
    return PtySession(PgpArgv(args), home.work, home.Env());
  }

  // Bob's owner trust as gpg exports it: the level, with 128 added while the key is disabled;
  // -1 when none is set.
  int OwnerTrust() const {
    std::istringstream in(home.Gpg({"--export-ownertrust"}).output);
    for (std::string line; std::getline(in, line);)
      if (line.rfind(bobFpr + ":", 0) == 0) return std::stoi(line.substr(bobFpr.size() + 1));
    return -1;
  }

  // One -kd run on Bob's key answered yes; which question it asked.
  std::string Toggle() {
    PtySession s = Pty({"-kd", "Bob"});
    if (!s.Expect("(y/N)? ")) return "(no question) " + s.Output();
    const std::string asked = s.Output().find(kEnable) != std::string::npos ? kEnable : kDisable;
    s.SendLine("y");
    EXPECT_EQ(s.Wait(), 0) << s.Output();
    return asked;
  }

  // One -ke run on Bob's key answered with choice (1 to 4).
  void SetTrust(const std::string& choice) {
    PtySession s = Pty({"-ke", "Bob"});
    ASSERT_TRUE(s.Expect("Your choice (1-4, Enter = no change)? ")) << s.Output();
    s.SendLine(choice);
    ASSERT_TRUE(s.Expect("Owner trust set to: ")) << s.Output();
    EXPECT_EQ(s.Wait(), 0) << s.Output();
  }

  GpgHome home, bobHome;
  std::string bobFpr;
};

// Every level set on a disabled key leaves it disabled, and on an enabled one enabled.
TEST_F(Trust, OwnerTrustChangeKeepsTheDisabledMark) {
  ASSERT_EQ(Toggle(), kDisable);
  ASSERT_EQ(OwnerTrust(), 128);
  const struct {
    const char* choice;
    int level;  // gpg's number for it
  } levels[] = {{"4", 5}, {"1", 2}, {"3", 4}, {"2", 3}};
  for (const auto& l : levels) {
    SCOPED_TRACE(l.choice);
    SetTrust(l.choice);
    EXPECT_EQ(OwnerTrust(), 128 + l.level);
  }
  EXPECT_EQ(Toggle(), kEnable) << "the trust changes enabled the key";
  EXPECT_EQ(OwnerTrust(), 3) << "enabling it kept its owner trust";
  SetTrust("4");
  EXPECT_EQ(OwnerTrust(), 5);
  EXPECT_EQ(Toggle(), kDisable);
}

// While another run holds the trust database's lock, -ke and -kd say so and wait, changing
// nothing; once it is let go they go on.
TEST_F(Trust, ChangesWaitForTheLockOfAnotherRun) {
  const std::string lockPath = home.home + "/pgp-trust.lock";
  int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  PtySession trust = Pty({"-ke", "Bob"});
  ASSERT_TRUE(trust.Expect("Your choice (1-4, Enter = no change)? ")) << trust.Output();
  trust.SendLine("4");
  ASSERT_TRUE(
      trust.ExpectWords("Another run is changing the trust database; waiting for it to "
                        "finish."))
      << trust.Output();
  PtySession disable = Pty({"-kd", "Bob"});
  ASSERT_TRUE(disable.Expect(kDisable)) << disable.Output();
  disable.SendLine("y");
  ASSERT_TRUE(
      disable.ExpectWords("Another run is changing the trust database; waiting for it to "
                          "finish."))
      << disable.Output();
  EXPECT_EQ(OwnerTrust(), -1) << "changed while the lock was held elsewhere";
  close(fd);
  EXPECT_TRUE(trust.Expect("Owner trust set to: always (full).")) << trust.Output();
  EXPECT_TRUE(disable.Expect("Key disabled.")) << disable.Output();
  EXPECT_EQ(trust.Wait(), 0) << trust.Output();
  EXPECT_EQ(disable.Wait(), 0) << disable.Output();
  EXPECT_EQ(OwnerTrust(), 128 + 5);
}

// -kd toggling the key over and over while -ke keeps changing its owner trust beside it: each
// toggle finds the key as the one before left it.
TEST_F(Trust, TogglesAndTrustChangesAtOnceKeepEachOthersChange) {
  std::atomic<bool> stop{false};
  std::atomic<int> trustRuns{0};
  std::thread trustLoop([&] {
    for (int i = 0; !stop; ++i) {
      SetTrust(std::to_string(i % 4 + 1));
      ++trustRuns;
    }
  });
  std::vector<std::string> asked;
  for (int i = 0; i < 20; ++i) asked.push_back(Toggle());
  stop = true;
  trustLoop.join();
  EXPECT_GT(trustRuns.load(), 0);
  for (size_t i = 0; i < asked.size(); ++i)
    EXPECT_EQ(asked[i], i % 2 == 0 ? kDisable : kEnable) << "toggle " << i;
  EXPECT_EQ(OwnerTrust() & 128, 0) << OwnerTrust();
}

}  // namespace
}  // namespace pgptest
