// The built program end to end through the key menus.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class KeysBinary : public testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("cipherdesk-keys-" + std::to_string(getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the program headless in dir_ with `script`; returns its exit status.
  int Run(const std::string& script, std::vector<std::string> args = {},
          std::vector<std::string> env = {}) {
    const fs::path scriptPath = dir_ / "script.txt";
    std::ofstream(scriptPath) << script;
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(126);
      if (!std::freopen((dir_ / "stderr.txt").c_str(), "w", stderr)) _exit(126);
      setenv("CIPHERDESK_DISPLAY", "headless", 1);
      setenv("CIPHERDESK_SCRIPT", scriptPath.c_str(), 1);
      for (auto& e : env) putenv(e.data());
      std::vector<char*> argv{const_cast<char*>(CIPHERDESK_BINARY)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(CIPHERDESK_BINARY, argv.data());
      _exit(127);
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  }
  std::string Err() const { return ReadFile(dir_ / "stderr.txt"); }
  // Row `row` (1-based) of a text dump the script wrote.
  std::string Row(const char* file, int row) const {
    std::istringstream in(ReadFile(dir_ / file));
    std::string line;
    for (int i = 0; i < row && std::getline(in, line);) ++i;
    return line;
  }

  fs::path dir_;
};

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
