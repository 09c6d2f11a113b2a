/*
 * Runs programs for the tests in two ways: PtySession on a pseudo-terminal, where a test can wait
 * for text and type answers, and RunCaptured on a pipe with no terminal. In a session, Pump moves
 * what the program shows into one growing output string, Find searches that string from the end of
 * the last match, and Finish keeps pumping until the program ends. Each wait has a deadline, after
 * which the program is killed, so a hanging program cannot hang the test run.
 */
#include "pgp/pty_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace pgptest {
namespace {

// Runs in the forked child and never returns. Status 126 means the folder could not be entered,
// 127 that the program could not be started. The given variables are added to the inherited
// environment and replace those of the same name.
void ExecChild(const std::vector<std::string>& argv, const std::string& cwd,
               const std::map<std::string, std::string>& env) {
  if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
  for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

using Clock = std::chrono::steady_clock;

std::string CommandText(const std::vector<std::string>& argv) {
  std::string text;
  for (const auto& a : argv) text += (text.empty() ? "" : " ") + a;
  return text;
}

// Stops at zero because poll() takes a negative timeout as "wait forever".
int Remaining(Clock::time_point deadline) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return ms < 0 ? 0 : static_cast<int>(ms);
}

// Gives the exit status, or 128 plus the signal number for a program ended by a signal, so SIGTERM
// (15) reads as 143. -1 means it had to be killed or could not be waited for.
int WaitChild(pid_t pid, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0 && errno != EINTR) return -1;
    if (Remaining(deadline) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    usleep(5000);
  }
}

}  // namespace

PtySession::PtySession(const std::vector<std::string>& argv, const std::string& cwd,
                       const std::map<std::string, std::string>& env)
    : command_(CommandText(argv)) {
  struct winsize ws = {25, 80, 0, 0};
  // The child gets the terminal as its input, output and error; the parent keeps the other end in
  // master_.
  pid_ = forkpty(&master_, nullptr, nullptr, &ws);
  if (pid_ == 0) {
    auto all = env;
    all["TERM"] = "xterm-256color";
    ExecChild(argv, cwd, all);
  }
}

// An exit status of -2 means the program has not been collected yet. Finish is told not to report
// a timeout, and it must run before the close because it still reads from the terminal.
PtySession::~PtySession() {
  // A test that stopped early has failed already; the program gets a moment, then goes.
  if (pid_ > 0 && exitStatus_ == -2) Finish(2000, false);
  if (master_ >= 0) close(master_);
}

// Makes at most one read. True covers a quiet timeout and an interrupted poll as well as new
// output; false means there is nothing more to come.
bool PtySession::Pump(int timeoutMs) {
  if (master_ < 0) return false;
  struct pollfd p = {master_, POLLIN, 0};
  int r = poll(&p, 1, timeoutMs);
  if (r <= 0) return r == 0 || errno == EINTR;
  char buf[4096];
  ssize_t n = read(master_, buf, sizeof buf);
  if (n <= 0) return false;  // the program has gone and closed the terminal
  for (ssize_t i = 0; i < n; ++i)
    if (buf[i] != '\r') output_.push_back(buf[i]);
  return true;
}

std::string AsOneLine(std::string text) {
  for (char& c : text)
    if (c == '\n') c = ' ';
  return text;
}

bool PtySession::Expect(const std::string& text, int timeoutMs) {
  return Find(text, false, timeoutMs);
}

bool PtySession::ExpectWords(const std::string& text, int timeoutMs) {
  return Find(text, true, timeoutMs);
}

// Each match moves matched_ past the found text, so a test must expect texts in the order they
// appear, and the same text expected twice has to be shown twice. Pumping in steps of at most 100
// ms keeps the deadline in view.
bool PtySession::Find(const std::string& text, bool words, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  const std::string wanted = words ? AsOneLine(text) : text;
  for (;;) {
    // Breaks become blanks one for one, so positions stay those of the output.
    size_t at = (words ? AsOneLine(output_) : output_).find(wanted, matched_);
    if (at != std::string::npos) {
      matched_ = at + wanted.size();
      return true;
    }
    if (Remaining(deadline) == 0 || !Pump(Remaining(deadline) > 100 ? 100 : Remaining(deadline)))
      return (words ? AsOneLine(output_) : output_).find(wanted, matched_) != std::string::npos;
  }
}

// The Enter key sends a carriage return, not a line feed; the terminal translates it for programs
// that read whole lines.
void PtySession::SendLine(const std::string& line) { SendKeys(line + "\r"); }

void PtySession::SendKeys(const std::string& keys) {
  ssize_t w = write(master_, keys.data(), keys.size());
  (void)w;
}

int PtySession::Wait(int timeoutMs) { return Finish(timeoutMs, true); }

// The first call that sees the program end stores its status, and later calls return that, because
// a process can be waited for only once.
int PtySession::Finish(int timeoutMs, bool reportTimeout) {
  if (exitStatus_ != -2 || pid_ <= 0) return exitStatus_;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // Collect what the program wrote just before it ended.
      for (int i = 0; i < 100; ++i) {
        // Pump(0) also returns true when nothing is there, so this poll is what ends the loop once
        // the terminal is empty.
        struct pollfd p = {master_, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0 || !Pump(0)) break;
      }
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exitStatus_;
    }
    if (Remaining(deadline) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      exitStatus_ = -1;
      if (reportTimeout)
        ADD_FAILURE() << "waited " << timeoutMs << " ms for \"" << command_
                      << "\" to end; killed it. It showed:\n"
                      << output_;
      return exitStatus_;
    }
    // Keep draining the terminal so the program never blocks on a full buffer.
    if (!Pump(20)) usleep(5000);
  }
}

RunResult RunCaptured(const std::vector<std::string>& argv,
                      const std::map<std::string, std::string>& env, const std::string& cwd) {
  int p[2];
  if (pipe(p) != 0) return {-1, ""};
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    dup2(p[1], 1);
    dup2(p[1], 2);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    // No controlling terminal: a question would be refused at once, not wait.
    setsid();
    ExecChild(argv, cwd, env);
  }
  // The parent must give up its copy of the writing end, or the read below would never see the end
  // of the output.
  close(p[1]);
  std::string out;
  char buf[4096];
  auto deadline = Clock::now() + std::chrono::seconds(20);
  for (;;) {
    struct pollfd pf = {p[0], POLLIN, 0};
    if (poll(&pf, 1, Remaining(deadline)) <= 0) break;
    ssize_t n = read(p[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(p[0]);
  // Output may end a moment before the program does, so it gets another second on top of what is
  // left of the 20.
  const int code = WaitChild(pid, Remaining(deadline) + 1000);
  if (code == -1)
    ADD_FAILURE() << "waited 20 s for \"" << CommandText(argv)
                  << "\" to end; killed it. It wrote:\n"
                  << out;
  return {code, out};
}

}  // namespace pgptest
