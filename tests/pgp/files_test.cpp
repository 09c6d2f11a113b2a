// An output that is a device or FIFO is written in place. Its name swapped for another file
// between the look at it and the opening must never get that other file written.
#include "pgp/system/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "pgp/system/signals_held.h"

namespace pgp {
namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(OutputFile, NodeSwappedWhileOpeningIsNeverFollowedToAnotherFile) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pgp-files-test.XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::string dir = pattern, out = dir + "/out", other = dir + "/other",
                    victim = dir + "/victim";
  ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);
  // A reader, so that the FIFO can be opened for writing; it stays with the FIFO however the
  // names move.
  const int reader = open(out.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);

  // A symbolic link to the victim is what O_NOFOLLOW stops; a hard link to it is a regular
  // file under the FIFO's name, which only the check after opening tells apart.
  struct Partner {
    const char* what;
    int (*make)(const char* target, const char* name);
  } partners[] = {{"symbolic link", symlink}, {"hard link", link}};
  for (const auto& p : partners) {
    SCOPED_TRACE(p.what);
    std::ofstream(victim, std::ios::trunc) << "keep\n";
    ASSERT_EQ(p.make(victim.c_str(), other.c_str()), 0);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      while (!stop) renameat2(AT_FDCWD, out.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
    });
    int inPlace = 0, refused = 0;
    char drain[4096];
    for (int i = 0; i < 4000; ++i) {
      std::string err;
      auto f = OutputFile::Create(out, err);
      if (!f) {
        ++refused;
        continue;
      }
      // A new file beside the name is simply dropped; only an output written in place writes.
      if (f->inPlace()) {
        ++inPlace;
        EXPECT_TRUE(f->Write("X", err)) << err;
      }
      while (read(reader, drain, sizeof drain) > 0) {
      }
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(Read(victim), "keep\n") << inPlace << " written in place, " << refused << " refused";
    struct stat st;
    if (lstat(out.c_str(), &st) == 0 && !S_ISFIFO(st.st_mode)) {
      ASSERT_EQ(renameat2(AT_FDCWD, out.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE), 0);
    }
    ASSERT_EQ(unlink(other.c_str()), 0);
  }
  close(reader);
  std::filesystem::remove_all(dir);
}

// Only what nothing can be written into nor put in place of is refused as an output, with the
// line that says what it is; the same line is what creating the output there gives.
TEST(OutputRefusal, NamesWhatCantTakeAnOutput) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pgp-refusal-test.XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::string dir = pattern;
  ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(mknod((dir + "/device").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
  std::ofstream(dir + "/plain") << "x\n";
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = dir + "/socket";
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  std::copy(sockPath.begin(), sockPath.end(), addr.sun_path);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const struct {
    const char* name;
    const char* refusal;  // empty: may be an output
  } cases[] = {
      {"folder", "it is a folder."},
      {"socket", "it is a socket."},
      {"fifo", ""},
      {"device", ""},
      {"plain", ""},
      {"missing", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name;
    std::optional<Refusal> why = OutputRefusal(path);
    if (!*c.refusal) {
      EXPECT_FALSE(why) << why->line;
      continue;
    }
    ASSERT_TRUE(why);
    EXPECT_EQ(why->line, "Can't write '" + path + "': " + c.refusal);
    std::string err;
    EXPECT_EQ(OutputFile::Create(path, err), nullptr);
    EXPECT_EQ(err, why->line);
  }
  close(sock);
  std::filesystem::remove_all(dir);
}

// The PATH our pgp searches for gpg and its tools: the user's, else the system's two folders.
TEST(FindOnPath, TheUsersPathElseTheSystemFolders) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pgp-path-test.XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::string dir = pattern;
  for (const char* sub : {"/a", "/b"}) std::filesystem::create_directory(dir + sub);
  for (const char* file : {"/a/tool", "/b/tool"}) {
    std::ofstream(dir + file) << "#!/bin/sh\n";
    chmod((dir + file).c_str(), std::string(file) == "/a/tool" ? 0644 : 0755);
  }
  const char* old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  struct Case {
    std::optional<std::string> path;
    const char* name;
    std::string want;
  };
  const Case cases[] = {
      {dir + "/a:" + dir + "/b", "tool", dir + "/b/tool"},  // a file that can't run is passed over
      {dir + "/a", "tool", ""},
      {dir + "/b/", "tool", dir + "/b/tool"},
      {dir + "/a:" + dir + "/b", "sh", ""},  // only the user's folders
      {"", "sh", "/usr/bin/sh"},             // empty or unset: /usr/bin, then /bin
      {std::nullopt, "sh", "/usr/bin/sh"},
      {std::nullopt, "tool", ""},
  };
  for (const auto& c : cases) {
    if (c.path)
      setenv("PATH", c.path->c_str(), 1);
    else
      unsetenv("PATH");
    EXPECT_EQ(FindOnPath(c.name), c.want) << c.path.value_or("(unset)") << " " << c.name;
  }
  if (old)
    setenv("PATH", saved.c_str(), 1);
  else
    unsetenv("PATH");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pgp

// A hold inside another (a file made while outputs are put in place) gives back what it found:
// the signals stay held until the outer hold ends, and are free again after it.
TEST(SignalsHeld, HoldsNest) {
  auto blocked = [] {
    sigset_t now;
    sigprocmask(SIG_SETMASK, nullptr, &now);
    return sigismember(&now, SIGINT) == 1 && sigismember(&now, SIGQUIT) == 1;
  };
  ASSERT_FALSE(blocked());
  {
    pgp::SignalsHeld outer;
    {
      pgp::SignalsHeld inner;
      EXPECT_TRUE(blocked());
    }
    EXPECT_TRUE(blocked());
  }
  EXPECT_FALSE(blocked());
}
