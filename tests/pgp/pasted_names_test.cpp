// The names a pasted message's text takes: in the current folder, never beside the pasted file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>

#include "pgp/ops/common.h"

namespace pgp {
namespace {

namespace fs = std::filesystem;

class PastedNames : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "cd-pasted-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    fs::create_directory(dir_ / "paste");
    fs::create_directory(dir_ / "other");
    setenv("CIPHERDESK_PASTE_FOLDER", (dir_ / "paste").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("CIPHERDESK_PASTE_FOLDER");
    fs::remove_all(dir_);
  }
  std::string In(const char* folder, const char* name) const { return dir_ / folder / name; }
  fs::path dir_;
};

TEST_F(PastedNames, ThePastedFolderGivesNamesInTheCurrentFolder) {
  struct Case {
    std::string input, text;
  };
  const Case cases[] = {
      {In("paste", "message.asc"), "message"},
      {In("paste", "message-2.asc"), "message-2"},
      {In("paste", "signature"), "signature.out"},
      // The same folder by another spelling is still the pasted one.
      {(dir_ / "other" / ".." / "paste" / "message.asc").string(), "message"},
      // Anything else keeps its folder.
      {In("other", "message.asc"), In("other", "message")},
      {"message.asc", "message"},
  };
  for (const Case& c : cases) EXPECT_EQ(TextName(c.input), c.text) << c.input;
  unsetenv("CIPHERDESK_PASTE_FOLDER");
  EXPECT_EQ(TextName(In("paste", "message.asc")), In("paste", "message"));
}

TEST_F(PastedNames, TheCarriedNameOnlyWhenItIsAPlainNameHere) {
  const std::string pasted = In("paste", "message.asc");
  // Made here, in the current folder: a device node of the carried name.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  ASSERT_EQ(mknod("node", S_IFCHR | 0600, makedev(1, 3)), 0);
  struct Case {
    std::string carried, text;
  };
  const Case cases[] = {
      {"letter.txt", "letter.txt"},
      {"Brief für dich.txt", "Brief für dich.txt"},
      {"../letter.txt", "message"},
      {"sub/letter.txt", "message"},
      {"/etc/passwd", "message"},
      {".profile", "message"},
      {"-o", "message"},
      {"", "message"},
      {"_CONSOLE", "message"},
      {"line\nbreak", "message"},
      {"node", "message"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PastedTextName(pasted, c.carried, "message"), c.text) << c.carried;
  // A message that was not pasted keeps the name it was given.
  EXPECT_EQ(PastedTextName(In("other", "message.asc"), "letter.txt", "x"), "x");
  fs::current_path(cwd);
}

}  // namespace
}  // namespace pgp
