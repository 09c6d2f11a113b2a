#pragma once
// The program's one signal path. SIGTERM, SIGHUP and SIGINT end it the orderly way: the handler
// only notes the signal and writes to a self-pipe that the event loop waits on, and the loop
// unwinds to main, which restores the display and leaves no command running. SIGWINCH is noted
// the same way. A second end signal while the first is on its way, and a fatal signal (SIGSEGV,
// SIGBUS, SIGFPE, SIGABRT, SIGILL), cannot wait for the loop: their handler restores the
// terminal from what the display left here beforehand, hangs up a running command and ends
// the program by that signal. SIGTSTP, SIGTTIN and SIGTTOU are noted the same way: the loop
// gives the display back as the orderly end does, stops the program (with the running command)
// by the signal's default action and, once it goes on, takes the display again; SIGCONT is
// noted too, so that a display left as it was by SIGSTOP is taken again. Nothing else in the
// program installs handlers.
#include <sys/types.h>
#include <termios.h>

#include <string>
#include <string_view>
#include <vector>

namespace cd {

// Installs the handlers and opens the pipe; calling it again changes nothing.
void InstallSignals();
// The pipe's read end, readable when a signal has arrived; -1 before InstallSignals.
int SignalFd();
// Empties the pipe (the flags below keep what arrived).
void DrainSignals();
// The end signal that arrived, or 0.
int PendingEndSignal();
// True once after each SIGWINCH.
bool TakeResize();
// The stop signal that arrived (SIGTSTP, SIGTTIN or SIGTTOU), once; 0 for none.
int TakeStopSignal();
// Whether one has arrived and not been taken: output retried after EINTR must give up then.
bool StopPending();
// True once after each SIGCONT.
bool TakeContinued();
// Stops the program, and the running command's processes with it, as the default action of
// `sig` does; returns once the program goes on (SIGCONT), having continued the command.
void StopProgram(int sig);

// The suspend key (Ctrl+Z, which raw mode leaves to the program): stops the program as the
// terminal's own would, by SIGTSTP to its process group, when a job-control shell is there to
// bring it back; otherwise does nothing, as the terminal's key does nothing then, and returns
// false. The stop itself happens in the loop, as for any SIGTSTP.
bool SuspendByKey();

// What restores the terminal display when the program cannot end the orderly way: `bytes` (at
// most 511) written to `outFd`, then `saved` set on `inFd`. Copied; Forget undoes it.
void SetTerminalRestore(int inFd, int outFd, std::string_view bytes, const termios& saved);
void ForgetTerminalRestore();

// The process group of the running command (0: none), hung up by the emergency path.
void SetCommandGroup(pid_t group);

// The files of pasted messages and their folder, removed by the emergency path (an orderly end
// removes them itself). Copied, at most 4095 bytes of paths; empty forgets them.
void SetPasteCleanup(std::string_view folder, const std::vector<std::string>& files);

}  // namespace cd
