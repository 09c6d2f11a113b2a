// The system failing under pgp: a full disk, a read-only folder, an interrupt. Nothing of the
// user's is lost and nothing half-written is left under a final name.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <random>

#include "pgp/gpg_home.h"

namespace pgptest {
namespace {

class Faults : public testing::Test {
 protected:
  void SetUp() override { home.AddKey("Alice Test <alice@example.org>"); }
  void TearDown() override {
    if (!mnt.empty()) umount2(mnt.c_str(), MNT_DETACH);
  }
  // A small file system of its own below the work folder (needs the right to mount).
  bool MountSmall(const char* options) {
    mnt = home.File("small");
    if (mkdir(mnt.c_str(), 0755) != 0) return false;
    if (mount("cdtest", mnt.c_str(), "tmpfs", 0, options) != 0) {
      mnt.clear();
      return false;
    }
    return true;
  }
  std::string Listing(const std::string& dir) { return RunCaptured({"ls", "-a", dir}, {}).output; }

  GpgHome home;
  std::string mnt;
};

std::string Noise(size_t n) {
  std::mt19937 gen(7);
  std::string s(n, '\0');
  for (char& c : s) c = char(gen());
  return s;
}

TEST_F(Faults, FullDiskLeavesNoHalfWrittenOutputAndWipesNothing) {
  if (!MountSmall("size=320k")) GTEST_SKIP() << "cannot mount a small file system here";
  const std::string data = Noise(200 * 1024);  // fits once, not twice
  WriteFile(mnt + "/big.bin", data);
  PtySession s(PgpArgv({"-ew", "big.bin", "Alice"}), mnt, home.Env());
  EXPECT_NE(s.Wait(), 0) << s.Output();
  EXPECT_NE(s.Output().find("No space left"), std::string::npos) << s.Output();
  EXPECT_EQ(ReadFile(mnt + "/big.bin"), data) << "the original is untouched";
  EXPECT_EQ(Listing(mnt), ".\n..\nbig.bin\n") << s.Output();
}

TEST_F(Faults, ReadOnlyFolderLeavesEverythingAsItWas) {
  if (!MountSmall("size=1m")) GTEST_SKIP() << "cannot mount a small file system here";
  WriteFile(mnt + "/plan.txt", "the plan\n");
  ASSERT_EQ(mount("cdtest", mnt.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0);
  for (auto args : {std::vector<std::string>{"-ew", "plan.txt", "Alice"},
                    std::vector<std::string>{"-sb", "plan.txt"}}) {
    PtySession s(PgpArgv(args), mnt, home.Env());
    EXPECT_NE(s.Wait(), 0) << args[0] << s.Output();
    EXPECT_NE(s.Output().find("Read-only file system"), std::string::npos) << s.Output();
  }
  EXPECT_EQ(ReadFile(mnt + "/plan.txt"), "the plan\n");
  EXPECT_EQ(Listing(mnt), ".\n..\nplan.txt\n");
}

TEST_F(Faults, InterruptAtTheOverwriteQuestionWipesNothing) {
  WriteFile(home.File("plan.txt"), "the plan\n");
  WriteFile(home.File("plan.txt.pgp"), "old");
  PtySession s(PgpArgv({"-ew", "plan.txt", "Alice"}), home.work, home.Env());
  ASSERT_TRUE(s.Expect("Overwrite (y/N)? ")) << s.Output();
  s.SendKeys("\x03");
  EXPECT_NE(s.Wait(), 0);
  EXPECT_EQ(ReadFile(home.File("plan.txt")), "the plan\n");
  EXPECT_EQ(ReadFile(home.File("plan.txt.pgp")), "old");
  EXPECT_EQ(Listing(home.work), ".\n..\nplan.txt\nplan.txt.pgp\n");
}

// Interrupted at any moment, "w" keeps its promise: either the encrypted file is complete (it
// decrypts to the original; the original may be gone or part-wiped) or the original is
// untouched; nothing half-written is ever left.
TEST_F(Faults, InterruptedWipeKeepsTheOriginalUnlessTheOutputIsComplete) {
  const std::string data = Noise(24 * 1024 * 1024);
  for (int delayMs : {10, 60, 250, 800}) {
    SCOPED_TRACE(std::to_string(delayMs) + " ms");
    WriteFile(home.File("plan.bin"), data);
    {
      PtySession s(PgpArgv({"-ew", "plan.bin", "Alice"}), home.work, home.Env());
      usleep(delayMs * 1000);
      s.SendKeys("\x03");
      s.Wait();
    }
    const std::string listing = Listing(home.work);
    const bool original = Exists(home.File("plan.bin")), output = Exists(home.File("plan.bin.pgp"));
    EXPECT_TRUE(original || output) << "both gone";
    // Nothing but the original and the output: no temporary file is left behind.
    EXPECT_EQ(listing, std::string(".\n..\n") + (original ? "plan.bin\n" : "") +
                           (output ? "plan.bin.pgp\n" : ""));
    if (output) {
      std::remove(home.File("plan.bin").c_str());
      EXPECT_EQ(home.Pgp({"plan.bin.pgp"}).exitCode, 0);
      EXPECT_TRUE(ReadFile(home.File("plan.bin")) == data) << "the output does not decrypt";
    } else {
      EXPECT_TRUE(ReadFile(home.File("plan.bin")) == data) << "the original was touched";
    }
    std::remove(home.File("plan.bin").c_str());
    std::remove(home.File("plan.bin.pgp").c_str());
  }
}

}  // namespace
}  // namespace pgptest
