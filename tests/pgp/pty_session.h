// Runs a program on a pseudo-terminal of 80x25 so its questions can be
// answered the way a user at the menu shell's screen answers them.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace pgptest {

class PtySession {
 public:
  PtySession(const std::vector<std::string>& argv, const std::string& cwd,
             const std::map<std::string, std::string>& env);
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Waits until text appears after the previous match; false on timeout or
  // when the program ends without showing it.
  bool Expect(const std::string& text, int timeoutMs = 10000);
  // The same, with a line break in the output read as the blank it stands for: pgp breaks its
  // lines between words at the terminal's width.
  bool ExpectWords(const std::string& text, int timeoutMs = 10000);
  // Types line and Enter.
  void SendLine(const std::string& line);
  // Types raw keys.
  void SendKeys(const std::string& keys);
  // Exit status once the program ends; -1 (and a test failure saying so) if it had to be
  // killed.
  int Wait(int timeoutMs = 20000);
  // Everything shown so far, carriage returns removed.
  const std::string& Output() const { return output_; }
  // The program's process, for signals sent to it alone.
  pid_t pid() const { return pid_; }

 private:
  bool Pump(int timeoutMs);
  bool Find(const std::string& text, bool words, int timeoutMs);
  int Finish(int timeoutMs, bool reportTimeout);
  std::string command_;  // for messages
  int master_ = -1;
  pid_t pid_ = -1;
  int exitStatus_ = -2;
  size_t matched_ = 0;
  std::string output_;
};

// text with every line break read as a blank, for comparing lines that may have been broken.
std::string AsOneLine(std::string text);

// Runs a program without a terminal, stdout and stderr captured together; one that has not
// ended after 20 s is killed (exit code -1) and the test fails saying which.
struct RunResult {
  int exitCode;
  std::string output;
};
RunResult RunCaptured(const std::vector<std::string>& argv,
                      const std::map<std::string, std::string>& env, const std::string& cwd = "");

}  // namespace pgptest
