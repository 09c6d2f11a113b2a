#pragma once
// Runs the built program headless with a script in a scratch folder, as a user's automation
// would, and reads back what it wrote.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/png.h"
#include "support/text.h"

namespace cd::test {

namespace fs = std::filesystem;

struct Result {
  int status = -1;
  std::string err;
};

inline std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Starts `binary` in `dir` with `script`; `env` entries are NAME=VALUE and override the rest.
inline pid_t StartProgram(const std::string& binary, const fs::path& dir, const std::string& script,
                          std::vector<std::string> args, std::vector<std::string> env) {
  const fs::path scriptPath = dir / "script.txt", errPath = dir / "stderr.txt";
  std::ofstream(scriptPath) << script;
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (!std::freopen(errPath.c_str(), "w", stderr)) _exit(126);
    if (!std::freopen("/dev/null", "r", stdin)) _exit(126);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("CIPHERDESK_DISPLAY");
    unsetenv("COMSPEC");
    setenv("CIPHERDESK_SCRIPT", scriptPath.c_str(), 1);
    for (auto& e : env) putenv(e.data());
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

// The exit status of a started program (128 + the signal when a signal ended it).
inline int WaitProgram(pid_t pid) {
  int ws = 0;
  waitpid(pid, &ws, 0);
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : WIFSIGNALED(ws) ? 128 + WTERMSIG(ws) : -1;
}

// Runs `binary` in `dir` with `script` to its end.
inline Result RunProgram(const std::string& binary, const fs::path& dir, const std::string& script,
                         std::vector<std::string> args, std::vector<std::string> env) {
  Result r;
  r.status = WaitProgram(StartProgram(binary, dir, script, std::move(args), std::move(env)));
  r.err = ReadFile(dir / "stderr.txt");
  return r;
}

// A scratch folder per test, removed afterwards.
class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short, because GnuPG's sockets live in key homes made below it.
    std::string tmpl = (fs::temp_directory_path() / "cd-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// The 25 rows of a text dump written by a `text` event.
inline std::vector<std::string> Rows(const fs::path& p) {
  std::ifstream t(p);
  std::vector<std::string> rows;
  for (std::string line; std::getline(t, line);) rows.push_back(line);
  return rows;
}

#if defined(CIPHERDESK_FAKE_BIN_DIR) && defined(CIPHERDESK_BINARY)
// Runs the built program headless with the stand-in tool first on PATH; the stand-in writes
// down the arguments of each of its runs.
class StandInTest : public ScratchTest {
 protected:
  // The script starts after the title pause and the mode pause (or the mouse search).
  Result RunWithStandIn(const std::string& events, std::vector<std::string> args,
                        std::vector<std::string> env = {}) {
    return RunScriptWithStandIn("mouse 0 0 0\nmouse 0 0 0\n" + events, std::move(args),
                                std::move(env));
  }
  // The same with the whole script as given.
  Result RunScriptWithStandIn(const std::string& script, std::vector<std::string> args,
                              std::vector<std::string> env = {}) {
    const char* path = std::getenv("PATH");
    env.insert(env.begin(), {"CIPHERDESK_DISPLAY=headless",
                             std::string("PATH=") + CIPHERDESK_FAKE_BIN_DIR + ":" +
                                 (path ? path : "/usr/bin:/bin"),
                             "FAKE_PGP_ARGS=" + (dir_ / "args").string()});
    return RunProgram(CIPHERDESK_BINARY, dir_, script, std::move(args), std::move(env));
  }
  // The argument list of each run of the tool, in order.
  std::vector<std::vector<std::string>> ToolRuns() const {
    std::vector<std::vector<std::string>> runs(1);
    std::istringstream in(ReadFile(dir_ / "args"));
    for (std::string line; std::getline(in, line);) {
      if (line == "--")
        runs.emplace_back();
      else
        runs.back().push_back(line);
    }
    runs.pop_back();
    return runs;
  }
};
#endif

}  // namespace cd::test
