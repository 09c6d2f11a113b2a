// Finding programs on a search path, as both programs do.
#include "edit/search_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace cd {
namespace {

class Folders : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cd-search-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::string Dir(const std::string& rel) {
    std::filesystem::create_directories(root_ + "/" + rel);
    return root_ + "/" + rel;
  }
  std::string File(const std::string& rel, bool executable) {
    const std::string p = root_ + "/" + rel;
    std::ofstream(p) << "#!/bin/sh\n";
    chmod(p.c_str(), executable ? 0755 : 0644);
    return p;
  }
  std::string root_;
};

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
