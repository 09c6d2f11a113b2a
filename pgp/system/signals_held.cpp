/*
 * Works out which signals a child gets at their defaults, and blocks the run-ending ones over a
 * scope. The ignored set is read from /proc, or asked of sigaction one signal at a time when that
 * fails; the result is kept for later calls. SignalsHeld saves the mask when made and restores it
 * when destroyed.
 */
#include "pgp/system/signals_held.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace pgp {
namespace {

// The signals ignored since the run began, from one read of /proc/self/status ("SigIgn:", a hex
// mask, bit 0 for signal 1); false when that can't be read.
bool IgnoredFromProc(sigset_t* ignored) {
  int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  const char* line = std::strstr(buf, "\nSigIgn:");
  if (!line) return false;
  char* end;
  const unsigned long long mask = std::strtoull(line + 9, &end, 16);
  if (end == line + 9) return false;
  sigemptyset(ignored);
  // Bit sig - 1 stands for signal sig: a mask of 0x1001 gives signals 1 and 13.
  for (int sig = 1; sig < NSIG && sig <= 64; ++sig)
    if (mask & (1ULL << (sig - 1))) sigaddset(ignored, sig);
  return true;
}

sigset_t WorkOutChildDefaults() {
  sigset_t ignored;
  if (!IgnoredFromProc(&ignored)) {
    sigemptyset(&ignored);
    for (int sig = 1; sig < NSIG; ++sig) {
      struct sigaction sa;
      if (sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN) sigaddset(&ignored, sig);
    }
  }
  sigset_t defaults;
  sigemptyset(&defaults);
  // SIGKILL and SIGSTOP stay out because the system lets no program change their action.
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP && !sigismember(&ignored, sig)) sigaddset(&defaults, sig);
  sigaddset(&defaults, SIGPIPE);
  return defaults;
}

}  // namespace

const sigset_t& ChildSignalDefaults() {
  static const sigset_t defaults = WorkOutChildDefaults();
  return defaults;
}

SignalsHeld::SignalsHeld() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEndingSignals) sigaddset(&set, sig);
  sigprocmask(SIG_BLOCK, &set, &before_);
}

SignalsHeld::~SignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }

}  // namespace pgp
