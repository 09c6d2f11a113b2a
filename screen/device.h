#pragma once
// The one contract between the screen machine and a display device: present a frame, deliver
// input events, tell the time. Everything else is written once above it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "screen.h"

namespace cd {

struct InputEvent {
  enum class Type {
    Key,    // `key` holds one character (UTF-8) or "\0" + PC scan code
    Mouse,  // pointer at (x, y) in screen pixels with button status `buttons`
    Break,  // Ctrl+Break
    Close,  // the window or terminal went away: end the program as Exit does
  };
  Type type = Type::Key;
  std::string key;
  int x = 0, y = 0, buttons = 0;
  int signal = 0;  // Close: the end signal that asked for it, 0 when the display went away
};

// What the program is waiting for; the headless device paces its script by it.
enum class WaitKind {
  Poll,     // PollKey
  Mouse,    // mouse driver function 3
  Answer,   // a keystroke for ReadAnswer
  Sleep,    // a timed pause
  Pause,    // the short pause of a stop; reads no script event
  Command,  // a command is running; keys go to it
};

struct WaitRequest {
  WaitKind kind = WaitKind::Poll;
  int timeoutMs = 0;          // how long the program may wait for input; -1 for as long as it takes
  int64_t quietMs = 0;        // Command: how long the command has written nothing
  bool keysBuffered = false;  // Poll: typed keys wait to be read, so the program is not waiting
};

// What a device shows: the screen, plus the overlays that never live in the framebuffer.
struct Frame {
  const Screen* screen = nullptr;
  bool pointerVisible = false;
  int pointerX = 0, pointerY = 0;
  bool cursorMark = false;  // the typing mark of ReadAnswer
  int markRow = 1, markCol = 1;
};

// A device does not wait by itself: the machine's event loop waits on the device's descriptor
// together with its other sources, then asks the device for what arrived.
class Device {
 public:
  virtual ~Device() = default;
  // Whether a mouse driver would answer its reset.
  virtual bool HasMouse() const { return false; }
  // Called before every wait; cheap when nothing changed.
  virtual void Present(const Frame&) {}
  // Appends the input that has arrived to `out`, without blocking. True when `req` is answered
  // even if nothing arrived: a scripted device answers every wait from its script.
  virtual bool Take(const WaitRequest& req, std::vector<InputEvent>& out) = 0;
  // A descriptor that becomes readable when input may be waiting, or -1.
  virtual int InputFd() const { return -1; }
  // How long the loop may sleep before Take must be called again whatever the descriptor says
  // (a key sequence cut short, input already read and held), or -1 for no limit.
  virtual int TimeoutMs(const WaitRequest&) { return -1; }
  // Waits as `req` says on this device alone, for the device's own tests.
  void Wait(const WaitRequest& req, std::vector<InputEvent>& out);
  // Monotonic milliseconds.
  virtual int64_t NowMs();
  // The mouse driver placed the pointer (reset to the middle).
  virtual void WarpPointer(int /*x*/, int /*y*/) {}
  virtual void Bell() {}
  // The display changed size (SIGWINCH).
  virtual void Resized() {}
  // The program is about to stop (job control): the display goes back as at the end. Then it
  // goes on: the display is taken again, its size read again, and the next Present draws
  // everything.
  virtual void Suspend() {}
  virtual void Resume() {}
  // The text rows a command's terminal gets: 25, or 24 where only 24 can be shown.
  virtual int CommandRows() const { return kRows; }
  // A command is about to run or has just ended (devices may change modes around it).
  virtual void CommandStarted() {}
  virtual void CommandEnded() {}
};

int64_t MonotonicMs();

// Why no display could be had, for the program to say on standard error.
struct DisplayError {
  std::string message;
};

}  // namespace cd
