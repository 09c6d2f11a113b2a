#include "machine/button.h"

#include "machine/machine.h"

namespace cd {

void DrawButton(Machine& m, const ButtonRect& r) {
  const int x1 = r.buttonX1, x2 = r.buttonX2, y1 = r.buttonY1, y2 = r.buttonY2;
  // 17 is above the 16 attributes and comes out as bright white: the highlight.
  m.DrawLine(x1, y1, x2, y2, 17, Shape::FilledBox);
  m.DrawLine(x1 + 5, y1 + 5, x2, y2, 8, Shape::FilledBox);
  m.DrawLine(x1 + 5, y1 + 5, x2 - 5, y2 - 5, 7, Shape::FilledBox);
  // Lower-left join.
  float a = float(x1 - 1), b = float(y2 - 6);
  do {
    m.DrawLine(int(a) + 1, y2, x1 + 5, int(b) + 1, 8, Shape::Line);
    a += 1;
    b += 1;
  } while (a != float(x1 + 5));
  // Upper-right join.
  a = float(x2 - 6);
  b = float(y1 - 1);
  do {
    m.DrawLine(int(a) + 1, y1 + 5, x2, int(b) + 1, 8, Shape::Line);
    a += 1;
    b += 1;
  } while (a != float(x2));
}

}  // namespace cd
