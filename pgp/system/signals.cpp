#include "pgp/system/signals.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>

#include "pgp/system/agent.h"
#include "pgp/system/children.h"
#include "pgp/system/signals_held.h"
#include "pgp/system/temp_files.h"
#include "pgp/system/terminal.h"

namespace pgp {
namespace {

// What every run cut short undoes, with async-signal-safe calls alone. The children go first:
// they may be writing into the files removed next.
void Undo() {
  RestoreTerminalFromSignal();
  EndChildrenFromSignal();
  RemoveTempsFromSignal();
  ForgetUnlockedKeysFromSignal();
}

void Tell(const char* line) {
  ssize_t ignored = write(2, line, std::strlen(line));
  (void)ignored;
}

void OnSignal(int sig) {
  Undo();
  Tell("\nInterrupted.\n");
  _exit(128 + sig);
}

// Ctrl+Z: the terminal goes back as it was before the run stops, as the default action stops it;
// when the run goes on the question takes the terminal again and is shown anew.
void OnStop(int sig) {
  const int savedErrno = errno;
  RestoreTerminalFromSignal();
  struct sigaction dfl, ours;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, &ours);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  raise(sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);  // the stop happens here
  sigprocmask(SIG_BLOCK, &set, nullptr);
  sigaction(sig, &ours, nullptr);
  ResumeTerminalFromSignal();
  errno = savedErrno;
}

// Going on after a stop that could not be seen (SIGSTOP).
void OnContinue(int) {
  const int savedErrno = errno;
  ResumeTerminalFromSignal();
  errno = savedErrno;
}

// An exception nothing catches: a thread that can't be started, memory that runs out. Caught
// nowhere on purpose: unwinding past a running thread would wait on it or end at std::terminate
// anyway, while here the run ends at once, in one line, with nothing of it left behind.
[[noreturn]] void OnTerminate() {
  char line[256] = "The run ended on an internal fault.\n";
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
      std::snprintf(line, sizeof line, "Out of memory.\n");
    } catch (const std::system_error& err) {
      // Only the thread library throws these here (pthread_create failing, mostly for room
      // for the thread's stack).
      std::snprintf(line, sizeof line, "Can't start a thread: %s.\n",
                    std::strerror(err.code().value()));
    } catch (...) {
    }
  }
  Undo();
  Tell(line);
  _exit(1);
}

}  // namespace

void InstallSignalHandlers() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : kEndingSignals) sigaction(sig, &sa, nullptr);
  // No SA_RESTART: a question waiting for a key wakes up to show itself again.
  sa.sa_handler = OnStop;
  sigaction(SIGTSTP, &sa, nullptr);
  sa.sa_handler = OnContinue;
  sigaction(SIGCONT, &sa, nullptr);
  std::set_terminate(OnTerminate);
}

}  // namespace pgp
