#pragma once
namespace cd {
class Machine;

// The rectangle of the next button, inclusive pixel edges; callers set it before DrawButton.
struct ButtonRect {
  int buttonX1 = 0, buttonX2 = 0, buttonY1 = 0, buttonY2 = 0;
};

// Paints a raised 3-D button into the rectangle: highlight top and left, shadow bottom and
// right, a light grey face and 45-degree joins. Leaves the cursor and colours alone.
void DrawButton(Machine& m, const ButtonRect& r);

}  // namespace cd
