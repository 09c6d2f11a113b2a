#pragma once
// An emulated interrupt 0x33 mouse driver: reset, show, hide, read, text pointer. The device
// feeds it positions and buttons; the shell calls it through a register record.
#include <cstdint>

namespace cd {

// The register record exchanged with the driver: ax, bx, cx, dx, bp, si, di, flags.
struct MouseRegs {
  int16_t ax = 0, bx = 0, cx = 0, dx = 0, bp = 0, si = 0, di = 0, flags = 0;
};

class MouseDriverEmu {
 public:
  static constexpr int kCentreX = 320, kCentreY = 175;

  // A press that begins within `doubleClickMs` of the press that was down when the pointer was
  // last hidden or the driver reset (the click that opened a menu), and near where that one
  // began, is the second click of a double click: it reads as up until released, like a press
  // held over.
  explicit MouseDriverEmu(bool present, int doubleClickMs = 0)
      : present_(present), doubleClickMs_(doubleClickMs) {}

  // Carries out the function in regs.ax and writes the results back into regs.
  void Call(MouseRegs& regs);

  // Input from the device.
  void Moved(int x, int y, int buttons, int64_t nowMs = 0);

  bool Visible() const { return present_ && level_ == 0; }
  int Level() const { return level_; }
  int X() const { return x_; }
  int Y() const { return y_; }
  // The button status function 3 reports. A button held down through a reset or a hide (the
  // shell hides the pointer before it opens a menu, resets the driver when one returns) reads as
  // up until it has been released: the press that chose cannot choose again in the next menu.
  int Buttons() const { return buttons_ & ~heldOver_; }
  // A key was typed: whatever came between two clicks, they were no double click.
  void KeyTyped() { dropUntil_ = -1; }
  // Set after a reset placed the pointer, so the device can move the real one.
  bool TakeWarp() {
    bool w = warped_;
    warped_ = false;
    return w;
  }

 private:
  bool present_;
  int level_ = -1;
  int x_ = kCentreX, y_ = kCentreY;
  int buttons_ = 0;
  int heldOver_ = 0;
  bool warped_ = false;
  int doubleClickMs_;
  int64_t pressedAt_ = 0;  // when and where the buttons last went from none to some
  int pressX_ = 0, pressY_ = 0;
  int64_t dropUntil_ = -1;  // presses beginning before this, near the last, are dropped
  void MenuOpened() {
    if (buttons_) dropUntil_ = pressedAt_ + doubleClickMs_;
  }
};

}  // namespace cd
