#include "machine/mouse.h"

#include <algorithm>
#include <cstdlib>

namespace cd {
namespace {

// How far apart the presses of a double click may begin, in screen pixels: about what desktops
// allow, and the same cell of a terminal.
constexpr int kDoubleClickDistance = 6;

}  // namespace

void MouseDriverEmu::Moved(int x, int y, int buttons, int64_t nowMs) {
  x_ = std::clamp(x, 0, 639);
  y_ = std::clamp(y, 0, 349);
  const int pressed = buttons & 7 & ~buttons_;
  const bool again = pressed && nowMs < dropUntil_ &&
                     std::abs(x_ - pressX_) <= kDoubleClickDistance &&
                     std::abs(y_ - pressY_) <= kDoubleClickDistance;
  if (pressed && !buttons_) {
    pressedAt_ = nowMs;
    pressX_ = x_;
    pressY_ = y_;
  }
  buttons_ = buttons & 7;
  heldOver_ &= buttons_;  // a release ends it; the next press counts
  if (again) heldOver_ |= pressed;
}

void MouseDriverEmu::Call(MouseRegs& r) {
  if (!present_) {
    // No driver: a reset reports failure and nothing else answers.
    if (r.ax == 0) r.ax = 0;
    return;
  }
  switch (r.ax) {
    case 0:  // reset and status
      r.ax = -1;
      r.bx = 3;
      level_ = -1;
      x_ = kCentreX;
      y_ = kCentreY;
      warped_ = true;
      heldOver_ = buttons_;
      MenuOpened();
      break;
    case 1:  // show pointer
      if (level_ < 0) ++level_;
      break;
    case 2:  // hide pointer
      --level_;
      heldOver_ = buttons_;
      MenuOpened();
      break;
    case 3:  // position and buttons
      r.bx = int16_t(Buttons());
      r.cx = int16_t(x_);
      r.dx = int16_t(y_);
      break;
    case 10:  // text pointer: the graphics screen keeps its arrow
      break;
    default:
      break;
  }
}

}  // namespace cd
