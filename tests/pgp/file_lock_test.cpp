// The lock our runs take around a read-modify-write: a second taker waits, says so once, and
// gets the lock when the first lets go.
#include "pgp/system/file_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace pgp {
namespace {

std::string TempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pgp-lock-test.XXXXXX";
  // mkdtemp replaces the X's inside pattern itself, so the same string then holds the new folder's
  // path; a failure gives "", which each test asserts against before using it.
  return mkdtemp(pattern.data()) ? pattern : "";
}

TEST(FileLock, SecondTakerWaitsUntilTheFirstLetsGo) {
  const std::string dir = TempFolder();
  ASSERT_FALSE(dir.empty());
  const std::string path = dir + "/lock";
  std::string err;
  int firstWaits = 0;
  // The returned pointer owns the lock: the file stays locked until first is reset below, which is
  // what the second thread waits for.
  auto first = FileLock::Take(
      path, [&] { ++firstWaits; }, err);
  ASSERT_NE(first, nullptr) << err;
  EXPECT_EQ(firstWaits, 0) << "nobody held it";
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Both threads touch these two, the second writing while the main one polls, hence atomics.
  std::atomic<int> waits{0};
  std::atomic<bool> taken{false};
  std::thread second([&] {
    std::string e;
    auto lock = FileLock::Take(
        path, [&] { ++waits; }, e);
    EXPECT_NE(lock, nullptr) << e;
    taken = lock != nullptr;
  });
  while (waits == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The waiting callback has run by now, so the second thread is known to have met the held lock
  // rather than not to have started yet.
  EXPECT_FALSE(taken) << "taken while the first still held it";
  first.reset();
  // Only after the join are taken and waits final.
  second.join();
  EXPECT_TRUE(taken);
  // The loop above ends at one call or more; this rules out a callback repeated during the wait.
  EXPECT_EQ(waits, 1);
  std::filesystem::remove_all(dir);
}

TEST(FileLock, NoFolderNoLockAndTheReason) {
  const std::string dir = TempFolder();
  ASSERT_FALSE(dir.empty());
  std::string err;
  EXPECT_EQ(FileLock::Take(dir + "/missing/lock", nullptr, err), nullptr);
  EXPECT_EQ(err, "Can't open the lock file '" + dir + "/missing/lock': No such file or directory.");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pgp
