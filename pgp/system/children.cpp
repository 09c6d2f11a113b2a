#include "pgp/system/children.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include <atomic>
#include <cerrno>

namespace pgp {
namespace {

// Fixed room, since the signal handler reads it; a run has a handful of children at a time.
constexpr int kMaxChildren = 32;
std::atomic<pid_t> gChildren[kMaxChildren];
std::atomic<int> gStarting{0};

void Nap() {
  struct timespec t = {0, 10 * 1000 * 1000};
  nanosleep(&t, nullptr);
}

// True once the child is reaped here, or was by someone else.
bool Reaped(pid_t pid, bool block) {
  int status;
  for (;;) {
    pid_t r = waitpid(pid, &status, block ? 0 : WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno == EINTR) continue;
    return r < 0;
  }
}

}  // namespace

ChildStarting::ChildStarting() { ++gStarting; }
ChildStarting::~ChildStarting() { --gStarting; }

void NoteChild(pid_t pid) {
  if (pid <= 0) return;
  for (auto& c : gChildren) {
    pid_t none = 0;
    if (c.compare_exchange_strong(none, pid)) return;
  }
}

int WaitForChild(pid_t pid) {
  siginfo_t info;
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  for (auto& c : gChildren) {
    pid_t mine = pid;
    c.compare_exchange_strong(mine, 0);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

void EndChildrenFromSignal() {
  // A start under way in another thread takes a moment; a second at most is waited for it.
  for (int i = 0; i < 100 && gStarting.load() > 0; ++i) Nap();
  for (auto& c : gChildren)
    if (pid_t pid = c.load(); pid > 0) kill(pid, SIGTERM);
  // gpg ends on SIGTERM and removes its lock files first; one that does not within two
  // seconds is killed.
  for (int i = 0; i < 200; ++i) {
    bool left = false;
    for (auto& c : gChildren)
      if (pid_t pid = c.load(); pid > 0) {
        if (Reaped(pid, false))
          c.store(0);
        else
          left = true;
      }
    if (!left) return;
    Nap();
  }
  for (auto& c : gChildren)
    if (pid_t pid = c.load(); pid > 0) {
      kill(pid, SIGKILL);
      Reaped(pid, true);
      c.store(0);
    }
}

}  // namespace pgp
