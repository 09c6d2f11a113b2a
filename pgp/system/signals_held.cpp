/*
 * Blocks the ending signals on construction and puts the caller's earlier mask back on
 * destruction.
 */
#include "pgp/system/signals_held.h"

namespace pgp {

SignalsHeld::SignalsHeld() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEndingSignals) sigaddset(&set, sig);
  sigprocmask(SIG_BLOCK, &set, &before_);
}

SignalsHeld::~SignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }

}  // namespace pgp
