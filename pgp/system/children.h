// The programs a run starts, noted so that every one of them ends with the run: a child left
// behind would go on working (or waiting) for a run that no longer exists.
#pragma once

#include <sys/types.h>

namespace pgp {

// Marks a start in progress while it lives; an ending run waits for it to note its child, so
// that a child started by one thread just as another ends the run is not missed.
class ChildStarting {
 public:
  ChildStarting();
  ~ChildStarting();
  ChildStarting(const ChildStarting&) = delete;
  ChildStarting& operator=(const ChildStarting&) = delete;
};

// Notes a child just started (inside a ChildStarting).
void NoteChild(pid_t pid);
// Waits until the child ends, forgets it, then reaps it: a reaped pid may be reused at once, so
// it is forgotten while it is still ours. Gives the wait status as waitpid does.
int WaitForChild(pid_t pid);
// Ends every child still running (SIGTERM, then SIGKILL for one still there after a grace
// period) and reaps them; async-signal-safe, for the end of a run that is cut short.
void EndChildrenFromSignal();

}  // namespace pgp
