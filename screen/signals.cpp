#include "signals.h"

#include <signal.h>

#include <initializer_list>

namespace cd {
namespace {

volatile sig_atomic_t gPending = 0;

void OnEndSignal(int sig) {
  if (gPending) {
    // A second signal while the first is still on its way: end at once.
    signal(sig, SIG_DFL);
    raise(sig);
    return;
  }
  gPending = sig;
}

}  // namespace

void InstallEndSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnEndSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) sigaction(sig, &sa, nullptr);
}

int PendingEndSignal() { return gPending; }

}  // namespace cd
