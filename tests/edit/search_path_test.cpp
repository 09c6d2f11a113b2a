// Finding programs on a search path, as both programs do.
#include "edit/search_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/folders.h"

namespace cd {
namespace {

using test::Folders;

TEST_F(Folders, FindProgramTakesTheFirstExecutableOnThePath) {
  const std::string a = Dir("a"), b = Dir("b"), c = Dir("c");
  File("a/tool", false);  // not executable: passed over
  const std::string inB = File("b/tool", true);
  File("c/tool", true);
  Dir("a/sub");
  const std::string path = a + ":" + b + ":" + c;
  EXPECT_EQ(FindProgram("tool", path), inB);
  EXPECT_EQ(FindProgram("tool", c + ":" + b), root_ + "/c/tool");
  EXPECT_EQ(FindProgram("sub", path), std::nullopt);  // a folder is no program
  EXPECT_EQ(FindProgram("missing", path), std::nullopt);
  EXPECT_EQ(FindProgram("", path), std::nullopt);
  // A trailing slash on an entry does not double up.
  EXPECT_EQ(FindProgram("tool", b + "/"), b + "/tool");
}

TEST_F(Folders, FindProgramWithASlashTakesTheNameAsItIs) {
  const std::string p = File("plain", false);
  EXPECT_EQ(FindProgram(p, "/nowhere"), p);  // exists: exec will say why it cannot run
  EXPECT_EQ(FindProgram(root_ + "/absent", "/nowhere"), std::nullopt);
}

TEST_F(Folders, FindProgramEmptyEntryIsTheCurrentFolder) {
  const std::string d = Dir("cwd");
  File("cwd/here", true);
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(d.c_str()), 0);
  const auto found = FindProgram("here", "/nowhere:");
  const auto notFound = FindProgram("here", "/nowhere");
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(found, "./here");
  EXPECT_EQ(notFound, std::nullopt);
}

}  // namespace
}  // namespace cd
