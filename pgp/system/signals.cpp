/*
 * Ends an interrupted run: InstallSignalHandlers points every signal in kEndingSignals at one
 * handler, which restores the terminal, removes registered files, drops unlocked keys and exits.
 */
#include "pgp/system/signals.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "pgp/system/agent.h"
#include "pgp/system/signals_held.h"
#include "pgp/system/temp_files.h"
#include "pgp/system/terminal.h"

namespace pgp {
namespace {

void OnSignal(int sig) {
  RestoreTerminalFromSignal();
  RemoveTempsFromSignal();
  ForgetUnlockedKeysFromSignal();
  const char msg[] = "\nInterrupted.\n";
  ssize_t ignored = write(2, msg, sizeof msg - 1);
  (void)ignored;
  // _exit skips atexit handlers and stdio flushing; SIGINT (2) gives status 130.
  _exit(128 + sig);
}

}  // namespace

void InstallSignalHandlers() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : kEndingSignals) sigaction(sig, &sa, nullptr);
}

}  // namespace pgp
