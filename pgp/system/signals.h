// The signals that end a run: what they undo, and holding them back over steps done together.
#pragma once

namespace pgp {

// Holds back the signals that end the run while it lives, so that steps done together (two
// outputs put in place) are never cut apart; a signal that came meanwhile acts afterwards.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
};

// Restores the terminal and removes registered files on every signal that would end the run.
void InstallSignalHandlers();

}  // namespace pgp
