#pragma once
// What a scripted device learns of each wait beyond the device contract. A device that plays
// its input from a script has no person to wait for: it must know what the program waits for
// to give the next event at the right moment (a key when a key is read, a tool's answer once a
// running command has gone quiet), and it answers waits whose time passes only in its own
// clock. No real display needs any of this.
#include <cstdint>
#include <vector>

#include "machine/device.h"

namespace cd {

// What the program is waiting for.
enum class WaitKind {
  Poll,     // PollKey
  Mouse,    // mouse driver function 3
  Answer,   // a keystroke for ReadAnswer
  Sleep,    // a timed pause
  Pause,    // the short pause of a stop; reads no script event
  Command,  // a command is running; keys go to it
};

// One wait of the machine's event loop.
struct WaitRequest {
  WaitKind kind = WaitKind::Poll;
  int timeoutMs = 0;          // how long the program may wait for input; -1 for as long as it takes
  int64_t quietMs = 0;        // Command: how long the command has written nothing
  bool keysBuffered = false;  // Poll: typed keys wait to be read, so the program is not waiting
};

class ScriptedDevice : public Device {
 public:
  // Appends what the script gives for `req` to `out`. True when `req` is answered even if
  // nothing arrived: the loop then waits no longer.
  virtual bool TakeFor(const WaitRequest& req, std::vector<InputEvent>& out) = 0;
  // How long the loop may sleep in `req` before TakeFor must be called again, or -1.
  virtual int TimeoutFor(const WaitRequest& req) = 0;

  // The contract's calls, for a poll.
  void Take(std::vector<InputEvent>& out) final { TakeFor(WaitRequest{}, out); }
  int TimeoutMs() final { return TimeoutFor(WaitRequest{}); }
};

}  // namespace cd
