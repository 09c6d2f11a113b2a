// The built program end to end through the key menus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/program.h"

namespace {

namespace fs = std::filesystem;
using cd::test::ReadFile;

class KeysBinary : public cd::test::StandInTest {
 protected:
  // Runs the program headless in dir_ with `script`; returns its exit status.
  int Run(const std::string& script, std::vector<std::string> args = {},
          std::vector<std::string> env = {}) {
    return RunScriptWithStandIn(script, std::move(args), std::move(env)).status;
  }
  std::string Err() const { return ReadFile(dir_ / "stderr.txt"); }
  // Row `row` (1-based) of a text dump the script wrote.
  std::string Row(const char* file, int row) const {
    std::istringstream in(ReadFile(dir_ / file));
    std::string line;
    for (int i = 0; i < row && std::getline(in, line);) ++i;
    return line;
  }
};

const char kKeyboardStart[] = "mouse 0 0 0\nmouse 0 0 0\n";  // the title pause, the mode message
const char kMouseStart[] = "mouse 0 0 0\nmouse 0 0 0\n";     // the title pause, the mouse search

// A form chosen through the menus, answered, its command run and Exit: what the tool receives
// is the command line split at blanks, a quoted user id one argument, "" an empty one.
TEST_F(KeysBinary, TheToolReceivesTheFormsArguments) {
  const struct {
    const char* name;
    bool mouse;
    std::string script;  // after the start, up to the command
    std::vector<std::string> args;
    const char* shown = nullptr;  // more of the tool's dialogue on the screen afterwards
  } cases[] = {
      {"generate",
       false,
       "key k\nkey k\nkey 1\nkey Space\ntool Robin Sample\n",
       {"-kg"},
       "You said: Robin Sample"},
      {"add, empty file name", false, "key k\nkey k\nkey 2\nline \n", {"-ka", ""}},
      {"remove",
       false,
       "key k\nkey k\nkey 3\nline Alice Smith\nline friends.pgp\n",
       {"-kr", "Alice Smith", "friends.pgp"}},
      {"copy, keyring only",
       false,
       "key k\nkey k\nkey 4\nline \nline \nline friends.pgp\nline n\n",
       {"-kx", "", "", "friends.pgp"}},
      {"view contents",
       false,
       "key k\nkey v\nkey 1\nline Alice\nline friends.pgp\nline y\n",
       {"-kvv", "Alice", "friends.pgp"}},
      {"view signatures", false, "key k\nkey v\nkey 2\nline \n", {"-kvv"}},
      {"sign with signer",
       false,
       "key k\nkey s\nkey 3\nline Alice\nline Bob\n",
       {"-ks", "Bob", "-u", "Alice", "pubring.pgp"}},
      {"remove signature", false, "key k\nkey s\nkey 4\nline Bob\nline \n", {"-krs", "Bob"}},
      {"edit user id, empty", false, "key k\nkey s\nkey 6\nline \n", {"-ke", ""}},
      {"compromise by mouse",
       true,
       "click 300 190\nclick 300 190\nclick 150 75\nline Alice\n",
       {"-kd", "Alice"}},
      {"fingerprint by mouse",
       true,
       "click 300 190\nclick 300 190\nclick 150 120\nline Bob\n",
       {"-kvc", "Bob"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "args");
    const std::string script = std::string(c.mouse ? kMouseStart : kKeyboardStart) + c.script +
                               "text ran.txt\nkey Space\n" +
                               (c.mouse ? "click 580 35\n" : "key x\n");
    EXPECT_EQ(Run(script, c.mouse ? std::vector<std::string>{} : std::vector<std::string>{"-M"}), 0)
        << Err();
    const auto runs = ToolRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], c.args);
    // The tool's own output stays on the screen under the prompt.
    const std::string ran = ReadFile(dir_ / "ran.txt");
    EXPECT_NE(ran.find("fake pgp: " + std::to_string(c.args.size()) + " arguments"),
              std::string::npos)
        << ran;
    if (c.shown) {
      EXPECT_NE(ran.find(c.shown), std::string::npos) << ran;
    }
  }
}

// Down through Key Management into a key submenu, then Exit there: the whole program ends, 0.
TEST_F(KeysBinary, ExitFromAKeySubmenuEndsTheProgram) {
  const struct {
    const char* name;
    std::string script;
    std::vector<std::string> args;
  } cases[] = {
      {"keyboard", "mouse 0 0 0\nmouse 0 0 0\nkey k\nkey s\ntext in.txt\nkey x\n", {"-M"}},
      {"mouse",
       "mouse 0 0 0\nmouse 0 0 0\nclick 300 190\nclick 300 190\ntext in.txt\nclick 580 35\n",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Run(c.script, c.args), 0) << Err();
    EXPECT_EQ(Row("in.txt", 3).substr(4, 14), "Key Management");
    EXPECT_EQ(Row("in.txt", 6).substr(23, 37), "Issue a \"key compromised\" certificate");
  }
}

}  // namespace
