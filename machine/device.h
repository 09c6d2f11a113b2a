#pragma once
// The one contract between the screen machine and a display device: present a frame, deliver
// input events, tell the time. Everything else is written once above it. A device that plays
// its input from a script learns more of each wait (scripted_device.h).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "machine/screen.h"

namespace cd {

struct InputEvent {
  enum class Type {
    Key,    // `key` holds one character (UTF-8; "\0" alone is Ctrl+Space) or "\0" + PC scan code
    Mouse,  // pointer at (x, y) in screen pixels with button status `buttons`; with `wheel`
            // the wheel turned there instead (positive away from the user)
    Break,  // Ctrl+Break; `key` may hold the byte a terminal sent for it (Ctrl+\ is 0x1c)
    Close,  // the window or terminal went away: end the program as Exit does
    Paste,  // `key` holds pasted text, or with `file` the path of a file dropped on the window
  };
  Type type = Type::Key;
  std::string key;
  int x = 0, y = 0, buttons = 0;
  int wheel = 0;
  unsigned mods = 0;  // Mouse: the modifiers held, as keys::Modifier bits
  int signal = 0;     // Close: the end signal that asked for it, 0 when the display went away
  bool file = false;
  bool typed = false;  // Paste: typed as it is, never kept as a message (a script's paste TEXT)
};

// What a device shows: the screen, plus the overlays that never live in the framebuffer.
struct Frame {
  const Screen* screen = nullptr;
  bool pointerVisible = false;
  int pointerX = 0, pointerY = 0;
  bool cursorMark = false;  // the typing mark of ReadAnswer
  int markRow = 1, markCol = 1;
  // The blinking cells are in their hidden half (their characters not drawn).
  bool blinkHidden = false;
};

// Attribute bit 7's blinking: shown, then hidden, for 16 of the EGA's 60 Hz frames each.
constexpr int kBlinkHalfMs = 267;

// A device does not wait by itself: the machine's event loop waits on the device's descriptor
// together with its other sources, then asks the device for what arrived.
class Device {
 public:
  virtual ~Device() = default;
  // Whether a mouse driver would answer its reset.
  virtual bool HasMouse() const { return false; }
  // How soon after the press that opened a menu a new press is taken for the second click of a
  // double click, and dropped; 0 where no person clicks.
  virtual int DoubleClickMs() const { return 0; }
  // Whether the device blinks blinking cells by the frame's blinkHidden (else they are shown
  // steadily, or the device's own display blinks them): the loop then wakes for each half, but
  // only while such a cell is on the screen.
  virtual bool Blinks() const { return false; }
  // Called before every wait; cheap when nothing changed.
  virtual void Present(const Frame&) {}
  // Appends the input that has arrived to `out`, without blocking.
  virtual void Take(std::vector<InputEvent>& out) = 0;
  // A descriptor that becomes readable when input may be waiting, or -1.
  virtual int InputFd() const { return -1; }
  // How long the loop may sleep before Take must be called again whatever the descriptor says
  // (a key sequence cut short, input already read and held), or -1 for no limit.
  virtual int TimeoutMs() { return -1; }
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
  // What the running command asked of the mouse: 0 nothing, 1 clicks, 2 drags as well, 3 every
  // move. A device that reports the mouse only for the menus may report it for the command.
  virtual void CommandMouse(int /*tracking*/) {}
  // Puts `text` on the display's clipboard; false where the display has none.
  virtual bool Copy(std::string_view /*text*/) { return false; }
};

int64_t MonotonicMs();

// Why no display could be had, for the program to say on standard error.
struct DisplayError {
  std::string message;
};

}  // namespace cd
