#include "command/capture.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>

#include "command/command_line.h"
#include "edit/search_path.h"

namespace cd {
namespace {

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// In the child: the default signal handling, a session of its own, input and errors to
// `nothing` and output to `out`.
[[noreturn]] void RunChild(const std::string& program, const std::vector<char*>& args,
                           const std::vector<char*>& env, int nothing, int out) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU})
    sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // A session of its own: it never reaches the shell's terminal, nor asks anything there.
  setsid();
  dup2(nothing, STDIN_FILENO);
  dup2(out, STDOUT_FILENO);
  dup2(nothing, STDERR_FILENO);
  close_range(3, ~0U, 0);
  execve(program.c_str(), args.data(), env.data());
  _exit(127);
}

// Reads `fd` to its end into `text`; false when the deadline passes or the text grows beyond
// `limit` first.
bool ReadAll(int fd, int64_t deadline, size_t limit, std::string& text) {
  for (;;) {
    const int64_t left = deadline - NowMs();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, int(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buf[8192];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    text.append(buf, size_t(n));
    if (text.size() > limit) return false;
  }
}

}  // namespace

std::optional<std::string> CaptureOutput(const std::vector<std::string>& argv, int timeoutMs,
                                         size_t limit) {
  if (argv.empty()) return std::nullopt;
  const std::string searchPath = ToolSearchPath();
  const std::optional<std::string> program = FindProgram(argv[0], searchPath);
  if (!program) return std::nullopt;
  // Everything the child needs is made before the fork.
  std::vector<std::string> env = ChildEnvironment(searchPath);
  std::vector<std::string> args = argv;
  const std::vector<char*> cargs = ExecStrings(args), cenv = ExecStrings(env);
  const int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
  int out[2];
  if (nothing < 0 || pipe2(out, O_CLOEXEC) != 0) {
    if (nothing >= 0) close(nothing);
    return std::nullopt;
  }
  const pid_t pid = fork();
  if (pid == 0) RunChild(*program, cargs, cenv, nothing, out[1]);
  close(nothing);
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    return std::nullopt;
  }
  std::string text;
  const bool cut = !ReadAll(out[0], NowMs() + timeoutMs, limit, text);
  close(out[0]);
  if (cut) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (cut || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

}  // namespace cd
