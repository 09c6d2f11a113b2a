// How pgp ends when the system fails it: a temporary folder that can't be used, an address-space
// limit, a signal to pgp alone, a kill outright. One line says why, every child ends with it,
// and nothing of the run is left in TMPDIR.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "pgp/gpg_home.h"
#include "pgp/pgp2_material.h"

namespace pgptest {
namespace {

namespace fs = std::filesystem;

std::string Listing(const std::string& dir) { return RunCaptured({"ls", "-A", dir}, {}).output; }

// The pids of a process's children, from every one of its threads.
std::set<pid_t> ChildrenOf(pid_t pid) {
  std::set<pid_t> kids;
  std::error_code ec;
  for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(t.path() / "children");
    pid_t k;
    while (in >> k) kids.insert(k);
  }
  return kids;
}

std::string CommandOf(pid_t pid) {
  std::string cmd = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
  return cmd.substr(0, cmd.find('\0'));
}

class System : public testing::Test {
 protected:
  void SetUp() override {
    fpr = home.AddKey("Alice Test <alice@example.org>");
    home.AddKey("Carol Locked <carol@example.org>", "carol pass");
    tmp = home.File("tmp");
    mkdir(tmp.c_str(), 0700);
    ASSERT_EQ(home.Gpg({"--export", "--output", home.File("ring.gpg"), fpr}).exitCode, 0);
    WriteFile(home.File("plan.txt"), "the plan\n");
  }
  std::map<std::string, std::string> Env(const std::string& tmpdir) const {
    auto env = home.Env();
    env["TMPDIR"] = tmpdir;
    return env;
  }

  GpgHome home;
  std::string fpr, tmp;
};

// A named keyring is listed and changed with a private copy of the trust database in TMPDIR;
// without one the run is refused, never run on the user's own trust database.
TEST_F(System, NamedKeyringRunIsRefusedWhenTmpdirCantHoldTheTrustCopy) {
  WriteFile(home.File("a-file"), "not a folder\n");
  ASSERT_EQ(home.Gpg({"--export", "--armor", "--output", home.File("alice.asc"), fpr}).exitCode, 0);
  const std::string trustdb = home.home + "/trustdb.gpg";
  const std::string trustBefore = ReadFile(trustdb), ringBefore = ReadFile(home.File("ring.gpg"));
  ASSERT_FALSE(trustBefore.empty());
  struct Case {
    std::string tmpdir, reason;
  } cases[] = {
      {home.File("a-file") + "/x", "Not a directory"},
      {home.File("a-file"), "Not a directory"},
      {home.File("no-such-folder") + "/x", "No such file or directory"},
  };
  const std::vector<std::vector<std::string>> commands = {
      {"-kv", "ring.gpg"}, {"-kvv", "Alice", "ring.gpg"}, {"-ka", "alice.asc", "ring.gpg"}};
  for (const auto& c : cases)
    for (const auto& args : commands) {
      SCOPED_TRACE(c.tmpdir + " " + args[0]);
      RunResult r = RunCaptured(PgpArgv(args), Env(c.tmpdir), home.work);
      EXPECT_EQ(r.exitCode, 1) << r.output;
      EXPECT_EQ(r.output, "Can't make a private copy of the trust database in TMPDIR '" + c.tmpdir +
                              "': " + c.reason + ".\n");
    }
  EXPECT_EQ(ReadFile(trustdb), trustBefore);
  EXPECT_EQ(ReadFile(home.File("ring.gpg")), ringBefore);
  // A usable TMPDIR: the same runs work and leave nothing there.
  for (const auto& args : commands) {
    RunResult r = RunCaptured(PgpArgv(args), Env(tmp), home.work);
    EXPECT_EQ(r.exitCode, 0) << args[0] << "\n" << r.output;
  }
  EXPECT_EQ(Listing(tmp), "");
}

TEST_F(System, NamedKeyringRunIsRefusedWhenTmpdirIsFull) {
  const std::string full = home.File("full");
  mkdir(full.c_str(), 0700);
  if (mount("cdtest", full.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a small file system here";
  {
    // Filled to the last block; a folder still fits, the copy does not.
    std::ofstream fill(full + "/fill", std::ios::binary);
    std::string block(4096, 'x');
    while (fill.write(block.data(), block.size())) {
    }
  }
  RunResult r = RunCaptured(PgpArgv({"-kv", "ring.gpg"}), Env(full), home.work);
  const std::string listing = Listing(full);
  umount2(full.c_str(), MNT_DETACH);
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_EQ(r.output, "Can't make a private copy of the trust database in TMPDIR '" + full +
                          "': No space left on device.\n");
  EXPECT_EQ(listing, "fill\n");
}

// Under an address-space limit a run either works or ends in one line of ours with status 1;
// it never aborts, and leaves nothing in TMPDIR or beside its output. Below 24 MiB a decrypt
// aborted (a thread without room for its stack, or a buffer's allocation), -b below 18 MiB and
// -kvv on a named keyring below 14 MiB, leaving the trust copy behind.
TEST_F(System, AddressSpaceLimitEndsTheRunInOneLine) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs far more address space than any limit here";
#endif
  ASSERT_EQ(home.Gpg({"--encrypt", "--recipient", fpr, "--output", home.File("plan.txt.pgp"),
                      home.File("plan.txt")})
                .exitCode,
            0);
  ASSERT_EQ(home.Gpg({"--sign", "--local-user", fpr, "--output", home.File("signed.pgp"),
                      home.File("plan.txt")})
                .exitCode,
            0);
  std::remove(home.File("plan.txt").c_str());
  struct Op {
    std::vector<std::string> args;
    std::vector<std::string> outputs;  // removed after each run
  } ops[] = {{{"plan.txt.pgp"}, {"plan.txt"}},
             {{"-b", "signed.pgp"}, {"signed", "signed.sig"}},
             {{"-kvv", "ring.gpg"}, {}}};
  // Once without a limit: the agent starts now, not under a limit it would keep.
  for (const auto& op : ops) {
    RunResult r = RunCaptured(PgpArgv(op.args), Env(tmp), home.work);
    ASSERT_EQ(r.exitCode, 0) << op.args[0] << "\n" << r.output;
    for (const auto& o : op.outputs) std::remove(home.File(o).c_str());
  }
  const std::string before = Listing(home.work);
  int failures = 0;
  for (int kib : {10000, 14000, 18000, 22000}) {
    for (const auto& op : ops) {
      SCOPED_TRACE(op.args[0] + " under " + std::to_string(kib) + " KiB");
      std::vector<std::string> argv = {"prlimit", "--as=" + std::to_string(kib * 1024L), "--",
                                       PGP_BINARY};
      argv.insert(argv.end(), op.args.begin(), op.args.end());
      RunResult r = RunCaptured(argv, Env(tmp), home.work);
      EXPECT_EQ(Listing(tmp), "");
      if (r.exitCode == 0) {
        for (const auto& o : op.outputs) std::remove(home.File(o).c_str());
        continue;
      }
      ++failures;
      EXPECT_EQ(r.exitCode, 1) << r.output;
      const std::string last = LastLine(r.output);
      EXPECT_TRUE(last == "Can't start a thread: Resource temporarily unavailable." ||
                  last == "Out of memory." ||
                  last.rfind("Can't start the encryption engine (gpg): ", 0) == 0)
          << r.output;
      EXPECT_EQ(r.output.find("terminate called"), std::string::npos) << r.output;
      EXPECT_EQ(Listing(home.work), before) << "a failed run left something";
    }
  }
  // The limits are low enough to fail every command at least once.
  EXPECT_GE(failures, 3);
}

// A signal to pgp alone, while gpg waits for the pass phrase pgp is asking for: every gpg it
// started ends with it, reaped by pgp itself, and pgp ends with the signal's status. The test
// adopts orphans (a child subreaper), so a gpg that outlived pgp would come to it.
TEST_F(System, EndingSignalToPgpAloneEndsItsChildren) {
  ASSERT_EQ(home.Gpg({"--encrypt", "--recipient", "carol@example.org", "--output",
                      home.File("to-carol.pgp"), home.File("plan.txt")})
                .exitCode,
            0);
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  struct Restore {
    ~Restore() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
  } restore;
  const std::vector<std::vector<std::string>> commands = {{"-sb", "plan.txt", "-u", "Carol"},
                                                          {"to-carol.pgp"}};
  for (int sig : {SIGTERM, SIGHUP})
    for (const auto& args : commands) {
      SCOPED_TRACE(std::string(strsignal(sig)) + ", " + args[0]);
      PtySession s(PgpArgv(args), home.work, Env(tmp));
      ASSERT_TRUE(s.Expect("Enter pass phrase: ")) << s.Output();
      std::map<pid_t, std::string> kids;
      for (pid_t k : ChildrenOf(s.pid())) kids[k] = CommandOf(k);
      int gpgs = 0;
      for (const auto& [k, name] : kids) gpgs += name == "gpg";
      ASSERT_GT(gpgs, 0) << "no gpg is waiting";
      ASSERT_EQ(kill(s.pid(), sig), 0);
      EXPECT_EQ(s.Wait(), 128 + sig) << s.Output();
      for (const auto& [k, name] : kids) {
        int status;
        pid_t r = waitpid(k, &status, WNOHANG);
        EXPECT_TRUE(r < 0 && errno == ECHILD) << name << " (" << k << ") outlived pgp";
        if (r == 0) {
          kill(k, SIGKILL);
          waitpid(k, &status, 0);
        }
        EXPECT_FALSE(Exists("/proc/" + std::to_string(k))) << k;
      }
      EXPECT_EQ(Listing(tmp), "");
    }
}

// A PGP 2 run killed outright leaves gpg1's throwaway home in TMPDIR; the next run that makes
// a temporary folder removes it, and nothing that is not a left folder of ours.
TEST_F(System, FolderOfAKilledRunIsSweptByTheNextRun) {
  const std::string root = fs::path(home.home).parent_path().string();
  Pgp2Material material(root);
  auto env = Env(tmp);
  env["PGPPATH"] = material.old;
  fs::copy_file(material.Src("to-bob.pgp"), home.File("to-bob.pgp"));
  ASSERT_FALSE(Exists(home.home + "-pgp2")) << "gpg1 would use our own PGP 2 folder";
  auto killedRun = [&]() {
    PtySession s(PgpArgv({"to-bob.pgp"}), home.work, env);
    EXPECT_TRUE(s.Expect("Enter pass phrase: ")) << s.Output();
    kill(s.pid(), SIGKILL);
    EXPECT_EQ(s.Wait(), 128 + SIGKILL);
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(tmp)) left.insert(e.path().filename().string());
    return left;
  };
  const std::set<std::string> first = killedRun();
  ASSERT_FALSE(first.empty()) << "gpg1 ran without a home of its own in TMPDIR";
  // The second killed run leaves its own, but no more: it removed the first one's.
  const std::set<std::string> second = killedRun();
  EXPECT_EQ(second.size(), first.size()) << Listing(tmp);
  for (const auto& name : first) EXPECT_EQ(second.count(name), 0u) << name;

  // Look-alikes that must stay: another user's, a link to a folder, one whose run still holds
  // its lock, and one that never was ours.
  const std::string mark = "/.pgp-in-use";
  auto folder = [&](const std::string& path) {
    fs::create_directories(path);
    WriteFile(path + mark, "");
    WriteFile(path + "/data", "keep");
  };
  folder(tmp + "/pgp-gpg1.others");
  // (the second killed run's folders are the ones swept now)
  ASSERT_EQ(chown((tmp + "/pgp-gpg1.others").c_str(), 4242, 4242), 0);
  folder(home.File("elsewhere"));
  fs::create_directory_symlink(home.File("elsewhere"), tmp + "/pgp-gpg1.link");
  folder(tmp + "/pgp-gpg1.held");
  int held = open((tmp + "/pgp-gpg1.held").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  fs::create_directories(tmp + "/pgp-test.mine");
  WriteFile(tmp + "/pgp-test.mine/data", "keep");

  RunResult r = RunCaptured(PgpArgv({"-kv", "ring.gpg"}), env, home.work);
  close(held);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(Listing(tmp), "pgp-gpg1.held\npgp-gpg1.link\npgp-gpg1.others\npgp-test.mine\n");
  for (const auto& kept : {tmp + "/pgp-gpg1.others", home.File("elsewhere"), tmp + "/pgp-gpg1.held",
                           tmp + "/pgp-test.mine"})
    EXPECT_EQ(ReadFile(kept + "/data"), "keep") << kept;
  EXPECT_TRUE(Exists(home.File("elsewhere") + mark));
}

}  // namespace
}  // namespace pgptest
