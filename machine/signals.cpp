#include "machine/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace cd {
namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT};
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGABRT, SIGILL};
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// What the handlers may touch: plain data written before they can run, and sig_atomic_t flags.
struct Emergency {
  volatile sig_atomic_t armed = 0;  // the fields below are complete
  int inFd = -1, outFd = -1;
  termios saved{};
  char bytes[512] = {};
  size_t length = 0;
};
Emergency gRestore;
// The pasted files, each path followed by a NUL, the folder last.
struct PasteCleanup {
  volatile sig_atomic_t armed = 0;
  char paths[4096] = {};
  size_t length = 0;
};
PasteCleanup gPastes;
volatile sig_atomic_t gCommandGroup = 0;
volatile sig_atomic_t gPending = 0;
volatile sig_atomic_t gResized = 0;
volatile sig_atomic_t gStop = 0;
volatile sig_atomic_t gContinued = 0;
int gPipe[2] = {-1, -1};
bool gInstalled = false;
// Room for the handlers when a stack overflow is what went wrong.
alignas(16) char gAltStack[64 * 1024];

void Wake() {
  const int saved = errno;
  const char b = 1;
  ssize_t ignored = write(gPipe[1], &b, 1);  // a full pipe already wakes the loop
  (void)ignored;
  errno = saved;
}

// Only async-signal-safe calls: unlink, rmdir.
void RemovePastes() {
  if (!gPastes.armed) return;
  size_t start = 0;
  for (size_t i = 0; i < gPastes.length; ++i) {
    if (gPastes.paths[i] != '\0') continue;
    const bool folder = i + 1 == gPastes.length;
    if (folder)
      rmdir(gPastes.paths + start);
    else
      unlink(gPastes.paths + start);
    start = i + 1;
  }
}

// Only async-signal-safe calls: write, tcsetattr, kill, unlink, rmdir.
void RestoreAndHangUp() {
  RemovePastes();
  if (gRestore.armed) {
    // CAN first: a frame cut off by the signal may have left an escape sequence open.
    const char cancel = 0x18;
    ssize_t ignored = write(gRestore.outFd, &cancel, 1);
    ignored = write(gRestore.outFd, gRestore.bytes, gRestore.length);
    (void)ignored;
    tcsetattr(gRestore.inFd, TCSANOW, &gRestore.saved);
  }
  if (const pid_t group = gCommandGroup; group > 0) {
    kill(-group, SIGHUP);
    kill(-group, SIGCONT);
  }
}

void DieBy(int sig) {
  signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
}

void OnEndSignal(int sig) {
  if (gPending) {
    // A second signal while the first is still on its way: end at once.
    RestoreAndHangUp();
    DieBy(sig);
    return;
  }
  gPending = sig;
  Wake();
}

void OnResize(int) {
  gResized = 1;
  Wake();
}

void OnStopSignal(int sig) {
  if (!gStop) gStop = sig;
  Wake();
}

void OnContinue(int) {
  gContinued = 1;
  Wake();
}

void OnFatalSignal(int sig) {
  // SA_RESETHAND has put back the default action: a fault raised again ends the program by it.
  RestoreAndHangUp();
  DieBy(sig);
}

// A process's parent, process group and session, from /proc; false when it cannot be read.
bool ProcessIds(pid_t pid, pid_t& parent, pid_t& group, pid_t& session) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  const size_t close = stat.rfind(')');  // the name in brackets may hold anything
  if (close == std::string::npos) return false;
  std::istringstream fields(stat.substr(close + 1));
  char state = 0;
  return bool(fields >> state >> parent >> group >> session);
}

// Whether the process group has a job-control shell above it: a member whose parent is in
// another group of the same session. (A group without one is orphaned: the kernel drops the
// stop of SIGTSTP there, and nobody would continue it.) Our own line of parents is what counts:
// a wrapper in our group that started us is followed up to the first process outside it.
bool JobControlAbove() {
  const pid_t group = getpgrp(), session = getsid(0);
  pid_t pid = getpid();
  for (int depth = 0; depth < 64; ++depth) {
    pid_t parent = 0, g = 0, s = 0;
    if (!ProcessIds(pid, parent, g, s) || parent <= 1) return false;
    pid_t pp = 0, pg = 0, ps = 0;
    if (!ProcessIds(parent, pp, pg, ps)) return false;
    if (pg != group) return ps == session;
    pid = parent;
  }
  return false;
}

}  // namespace

bool SuspendByKey() {
  if (!JobControlAbove()) return false;
  return kill(0, SIGTSTP) == 0;
}

void InstallSignals() {
  if (gInstalled) return;
  if (pipe2(gPipe, O_NONBLOCK | O_CLOEXEC) != 0) gPipe[0] = gPipe[1] = -1;
  stack_t alt{};
  alt.ss_sp = gAltStack;
  alt.ss_size = sizeof gAltStack;
  sigaltstack(&alt, nullptr);

  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  for (int s : kEndSignals) sigaddset(&sa.sa_mask, s);
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = OnEndSignal;
  for (int s : kEndSignals) sigaction(s, &sa, nullptr);
  sa.sa_handler = OnResize;
  sigaction(SIGWINCH, &sa, nullptr);
  sa.sa_handler = OnContinue;
  sigaction(SIGCONT, &sa, nullptr);
  sa.sa_handler = OnStopSignal;
  sigaction(SIGTSTP, &sa, nullptr);
  // The terminal raises these at a job in the background that reads it or changes its modes,
  // and again each time the call is restarted: the call must fail with EINTR instead, so that
  // the loop gets to stop the program.
  sa.sa_flags = 0;
  sigaction(SIGTTIN, &sa, nullptr);
  sigaction(SIGTTOU, &sa, nullptr);

  struct sigaction fatal {};
  sigfillset(&fatal.sa_mask);
  fatal.sa_flags = SA_RESETHAND | SA_ONSTACK;
  fatal.sa_handler = OnFatalSignal;
  for (int s : kFatalSignals) sigaction(s, &fatal, nullptr);
  gInstalled = true;
}

int SignalFd() { return gPipe[0]; }

void DrainSignals() {
  char buf[64];
  if (gPipe[0] >= 0)
    while (read(gPipe[0], buf, sizeof buf) > 0) {
    }
}

int PendingEndSignal() { return gPending; }

bool TakeResize() {
  if (!gResized) return false;
  gResized = 0;
  return true;
}

int TakeStopSignal() {
  const int sig = gStop;
  gStop = 0;
  return sig;
}

bool StopPending() { return gStop != 0; }

bool TakeContinued() {
  if (!gContinued) return false;
  gContinued = 0;
  return true;
}

void StopProgram(int sig) {
  // The stop signals wait while the handler is swapped, so none can stop the program unseen.
  sigset_t stops, old, only;
  sigemptyset(&stops);
  for (int s : kStopSignals) sigaddset(&stops, s);
  sigprocmask(SIG_BLOCK, &stops, &old);
  // The command has a session of its own, out of reach of the job control that stops us: it
  // stops and goes on with the program, as the rest of a job would.
  const pid_t group = gCommandGroup;
  if (group > 0) kill(-group, SIGSTOP);
  struct sigaction dfl {
  }, mine{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, &mine);
  gContinued = 0;
  raise(sig);
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);  // stops here until SIGCONT
  // Without a job-control shell above it (an orphaned process group) the kernel drops these
  // signals' stop; the stop was asked for all the same, and SIGCONT ends it.
  if (!gContinued) raise(SIGSTOP);
  sigprocmask(SIG_BLOCK, &only, nullptr);
  sigaction(sig, &mine, nullptr);
  if (group > 0) kill(-group, SIGCONT);
  gContinued = 0;
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

void SetTerminalRestore(int inFd, int outFd, std::string_view bytes, const termios& saved) {
  gRestore.armed = 0;
  gRestore.inFd = inFd;
  gRestore.outFd = outFd;
  gRestore.saved = saved;
  gRestore.length = std::min(bytes.size(), sizeof gRestore.bytes - 1);
  std::memcpy(gRestore.bytes, bytes.data(), gRestore.length);
  gRestore.armed = 1;
}

void ForgetTerminalRestore() { gRestore.armed = 0; }

void SetCommandGroup(pid_t group) { gCommandGroup = group; }

void SetPasteCleanup(std::string_view folder, const std::vector<std::string>& files) {
  gPastes.armed = 0;
  gPastes.length = 0;
  if (folder.empty()) return;
  auto add = [](std::string_view path) {
    if (gPastes.length + path.size() + 1 > sizeof gPastes.paths) return false;
    std::memcpy(gPastes.paths + gPastes.length, path.data(), path.size());
    gPastes.length += path.size();
    gPastes.paths[gPastes.length++] = '\0';
    return true;
  };
  // Paths that do not fit are left out (the folder then stays, as rmdir refuses a full one).
  for (const std::string& f : files)
    if (gPastes.length + f.size() + folder.size() + 2 <= sizeof gPastes.paths) add(f);
  add(folder);
  gPastes.armed = 1;
}

}  // namespace cd
