#pragma once
// SIGTERM, SIGHUP and SIGINT end the program the orderly way: the next wait sees the signal and
// unwinds to main, which restores the display and leaves no command running. A display device
// may install handlers of its own over these.
namespace cd {

void InstallEndSignals();
// The end signal that arrived, or 0.
int PendingEndSignal();

}  // namespace cd
