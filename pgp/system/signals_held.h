// The signals that end a run, and holding them back over steps done together.
#pragma once

#include <signal.h>

namespace pgp {

// Each has a handler that restores the terminal and removes our files before the run ends.
inline constexpr int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,
                                         SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2};
// Ctrl+Z and going on after it: handled so that a question gives the terminal back and takes it
// again.
inline constexpr int kStopSignals[] = {SIGTSTP, SIGCONT};

// The signals a program we start gets at their defaults: every one but those this run was
// started with ignored, SIGPIPE even then. Worked out once: only our own handlers change
// afterwards, and those go to their defaults anyway.
const sigset_t& ChildSignalDefaults();

// Holds back the signals that end the run while it lives, so that steps done together (two
// outputs put in place, a file made and noted for removal) are never cut apart; a signal that
// came meanwhile acts afterwards. Holds nest: each gives back the mask it found.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t before_;
};

}  // namespace pgp
