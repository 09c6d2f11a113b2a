// Splitting command lines, the search path and environment a command gets, wrapping messages.
#include "command/command_line.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "edit/utf8.h"
#include "support/folders.h"

namespace cd {
namespace {

using Args = std::vector<std::string>;

TEST(WrapAtBlanks, Table) {
  const std::string w78(78, 'w'), w80(80, 'w');
  struct Case {
    std::string text;
    size_t width;
    Args rows;
  } cases[] = {
      {"", 80, {""}},
      {"short", 80, {"short"}},
      {w80, 80, {w80}},
      {w78 + " x", 80, {w78 + " x"}},
      {w78 + " xy", 80, {w78, "xy"}},
      {w80 + " next", 80, {w80, "next"}},
      {w80 + "x next", 80, {w80, "x next"}},  // a word longer than a row is cut inside
      {"The command processor /nonexistent/cmd cannot be started: No such file or directory",
       80,
       {"The command processor /nonexistent/cmd cannot be started: No such file or", "directory"}},
      {"aaa bbb ccc", 7, {"aaa bbb", "ccc"}},
      {"aaa  bbb  ccc", 5, {"aaa", "bbb", "ccc"}},  // blanks at a break go with it
      {"ab cd", 2, {"ab", "cd"}},
      // Characters, not bytes: the row of five breaks at the blank after three two-byte letters.
      {"\xc3\xa9\xc3\xa9\xc3\xa9 \xc3\xa9\xc3\xa9",
       5,
       {"\xc3\xa9\xc3\xa9\xc3\xa9", "\xc3\xa9\xc3\xa9"}},
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 3, {"\xc3\xa9\xc3\xa9\xc3\xa9", "\xc3\xa9"}},
  };
  for (const Case& c : cases) EXPECT_EQ(WrapAtBlanks(c.text, c.width), c.rows) << c.text;
}

TEST(SplitCommandLine, Table) {
  struct Case {
    const char* line;
    Args args;
  } cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"pgp", {"pgp"}},
      {"  pgp   -ka\tkey.asc  ", {"pgp", "-ka", "key.asc"}},
      {"pgp -e letter.txt \"Bob Smith\"", {"pgp", "-e", "letter.txt", "Bob Smith"}},
      {"pgp -e file \"\"", {"pgp", "-e", "file", ""}},
      {"\"\"", {""}},
      {"\"\" \"\"", {"", ""}},
      {"a\"\"", {"a"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"  two  blanks \"", {"  two  blanks "}},
      {"pgp \"open to the end", {"pgp", "open to the end"}},
      {"pgp \"open \t", {"pgp", "open \t"}},
      {"pgp \"", {"pgp", ""}},
      {"pgp ab\"", {"pgp", "ab"}},
      {"x \"a\"\"b\"", {"x", "ab"}},
      // Characters a shell would act on are plain text here.
      {"pgp a;b|c>d<e&f", {"pgp", "a;b|c>d<e&f"}},
      {"pgp $(touch x) `id` * ~ $HOME", {"pgp", "$(touch", "x)", "`id`", "*", "~", "$HOME"}},
      {"pgp 'single quotes' \\\"", {"pgp", "'single", "quotes'", "\\"}},
      {"pgp \"a; touch /tmp/x\"", {"pgp", "a; touch /tmp/x"}},
      {"pgp C:\\KEYS\\PUB.PGP", {"pgp", "C:\\KEYS\\PUB.PGP"}},
      {"pgp caf\xc3\xa9", {"pgp", "caf\xc3\xa9"}},
      // File names that start with "-" as the forms pass them: "./" in front, quoted or not.
      {"pgp ./-kx", {"pgp", "./-kx"}},
      {"pgp -m ./-", {"pgp", "-m", "./-"}},
      {"pgp letter.pgp -o ./-o", {"pgp", "letter.pgp", "-o", "./-o"}},
      {"pgp -kx \"Alice\" \"./-my key.asc\" \"./-\tring\"",
       {"pgp", "-kx", "Alice", "./-my key.asc", "./-\tring"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.args) << "[" << c.line << "]";
}

TEST(CountUtf8, CountsCodePointsNotBytes) {
  EXPECT_EQ(CountUtf8(""), 0u);
  EXPECT_EQ(CountUtf8("pgp -kv"), 7u);
  EXPECT_EQ(CountUtf8("caf\xc3\xa9"), 4u);
  EXPECT_EQ(CountUtf8("\xe2\x82\xac\xe2\x82\xac"), 2u);
  EXPECT_EQ(CountUtf8("\xff"), 1u);  // a stray byte is still a character
}

using test::Folders;

TEST_F(Folders, ToolFolderIsBesideTheProgramsFolderWhenItExists) {
  Dir("bin");
  EXPECT_EQ(ToolFolder(root_ + "/bin/cipherdesk"), std::nullopt);
  Dir("libexec/cipherdesk");
  EXPECT_EQ(ToolFolder(root_ + "/bin/cipherdesk"), root_ + "/libexec/cipherdesk");
  // Canonical, whatever way the program was reached.
  Dir("bin/sub");
  EXPECT_EQ(ToolFolder(root_ + "/bin/sub/../cipherdesk"), root_ + "/libexec/cipherdesk");
  EXPECT_EQ(ToolFolder("cipherdesk"), std::nullopt);
  EXPECT_EQ(ToolFolder(root_ + "/absent/cipherdesk"), std::nullopt);
  // A file of that name is not a folder of tools.
  Dir("other/bin");
  Dir("other/libexec");
  File("other/libexec/cipherdesk", true);
  EXPECT_EQ(ToolFolder(root_ + "/other/bin/cipherdesk"), std::nullopt);
}

TEST(ChildSearchPath, ToolFolderGoesLast) {
  const std::optional<std::string> tools = "/opt/cd/libexec/cipherdesk";
  struct Case {
    const char* user;
    std::optional<std::string> tools;
    const char* want;
  } cases[] = {
      {"/usr/bin:/bin", tools, "/usr/bin:/bin:/opt/cd/libexec/cipherdesk"},
      {"/usr/bin:/bin", std::nullopt, "/usr/bin:/bin"},
      // An empty entry means the current folder and must keep meaning it.
      {"/usr/bin:", tools, "/usr/bin::/opt/cd/libexec/cipherdesk"},
      {"", tools, ":/opt/cd/libexec/cipherdesk"},
  };
  for (const Case& c : cases) EXPECT_EQ(ChildSearchPath(c.user, c.tools), c.want) << c.user;
  // No PATH at all: the system's default, then ours.
  const std::string none = ChildSearchPath(nullptr, tools);
  EXPECT_NE(none.find("/bin"), std::string::npos);
  EXPECT_TRUE(none.ends_with(":/opt/cd/libexec/cipherdesk")) << none;
}

}  // namespace
}  // namespace cd
