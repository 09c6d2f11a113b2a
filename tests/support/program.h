#pragma once
// Runs the built program headless with a script in a scratch folder, as a user's automation
// would, and reads back what it wrote.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// How long a started program may take: every script here ends within seconds.
constexpr int kProgramTimeoutMs = 60000;

// The exit status of a started program (128 + the signal when a signal ended it); -1, with a
// test failure saying so, when it has not ended after `timeoutMs` and has been killed.
inline int WaitProgram(pid_t pid, int timeoutMs = kProgramTimeoutMs,
                       const std::string& what = "the program") {
  if (pid <= 0) {
    ADD_FAILURE() << "could not start " << what;
    return -1;
  }
  int ws = 0;
  for (int waited = 0;; waited += 10) {
    const pid_t r = waitpid(pid, &ws, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) {
      ADD_FAILURE() << "lost " << what << ": " << std::strerror(errno);
      return -1;
    }
    if (waited >= timeoutMs) {
      kill(pid, SIGKILL);
      waitpid(pid, &ws, 0);
      ADD_FAILURE() << "waited " << timeoutMs / 1000 << " s for " << what << " to end; killed it";
      return -1;
    }
    usleep(10000);
  }
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : WIFSIGNALED(ws) ? 128 + WTERMSIG(ws) : -1;
}

// Runs `binary` in `dir` with `script` to its end.
inline Result RunProgram(const std::string& binary, const fs::path& dir, const std::string& script,
                         std::vector<std::string> args, std::vector<std::string> env) {
  Result r;
  r.status = WaitProgram(StartProgram(binary, dir, script, std::move(args), std::move(env)),
                         kProgramTimeoutMs, binary + " running " + (dir / "script.txt").string());
  r.err = ReadFile(dir / "stderr.txt");
  return r;
}

// Runs `argv` (found on PATH) with `env` (NAME=VALUE entries added) and its output thrown away;
// its exit status, or -1 with a test failure when it has not ended after `timeoutMs`.
inline int RunCommand(const std::vector<std::string>& argv, std::vector<std::string> env = {},
                      int timeoutMs = kProgramTimeoutMs) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    for (auto& e : env) putenv(e.data());
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  std::string what;
  for (const auto& a : argv) what += (what.empty() ? "" : " ") + a;
  return WaitProgram(pid, timeoutMs, "\"" + what + "\"");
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
