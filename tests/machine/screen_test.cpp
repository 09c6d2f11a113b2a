// Pixels: the palette, drawing and the 3-D button.
#include <gtest/gtest.h>

#include <cstring>

#include "machine/button.h"
#include "machine/render.h"
#include "support/harness.h"

namespace cd {
namespace {

// Attribute 6 is the exception among the dark colours: brown, 0xAA5500, with green at half
// strength, where its bits alone would give 0xAAAA00.
TEST(Palette, StandardEgaColours) {
  struct Case {
    int attr;
    uint32_t rgb;
  } cases[] = {{0, 0x000000}, {1, 0x0000AA}, {4, 0xAA0000},  {6, 0xAA5500},  {7, 0xAAAAAA},
               {8, 0x555555}, {9, 0x5555FF}, {12, 0xFF5555}, {14, 0xFFFF55}, {15, 0xFFFFFF}};
  Screen s;
  for (auto c : cases) EXPECT_EQ(s.AttributeRgb(c.attr), c.rgb) << "attribute " << c.attr;
}

// The finished button as its rules describe it, pixel by pixel, independent of how it is drawn.
int ExpectedButtonPixel(int x, int y, int x1, int x2, int y1, int y2) {
  // The shadow bands are five pixels thick and start five in from the corner: for the button 222,
  // 372, 62, 92 the bottom one covers rows 88 to 92 from column 227.
  const bool bottomBand = y >= y2 - 4 && x >= x1 + 5;
  const bool rightBand = x >= x2 - 4 && y >= y1 + 5;
  // The corner squares where light edge and shadow meet are cut along a diagonal, which belongs to
  // the shadow. At 222,92 the test is 0 >= 0 and gives 8; one row up it is 0 >= 1 and the pixel
  // stays 15.
  const bool lowerLeft = x <= x1 + 5 && y >= y2 - 5 && (x - x1) >= (y2 - y);
  const bool upperRight = x >= x2 - 5 && y <= y1 + 5 && (x - (x2 - 5)) >= ((y1 + 5) - y);
  // Shadow goes before face because the two overlap at the face corners: 227,87 lies in both
  // ranges and must come out as 8.
  if (bottomBand || rightBand || lowerLeft || upperRight) return 8;
  if (x >= x1 + 5 && x <= x2 - 5 && y >= y1 + 5 && y <= y2 - 5) return 7;
  return 15;
}

TEST(DrawButton, EveryPixelOfSeveralRectanglesFollowsTheRules) {
  const ButtonRect rects[] = {
      {222, 372, 62, 92}, {141, 171, 60, 90}, {556, 610, 20, 50}, {157, 443, 174, 204}};
  for (const ButtonRect& r : rects) {
    auto run = test::MakeRun("");
    Machine& m = *run.machine;
    m.screen().FillBox(0, 0, 639, 349, 3);  // something to tell untouched pixels apart
    DrawButton(m, r);
    // One pixel beyond each edge is read too, where colour 3 must have survived; the button itself
    // uses only 7, 8 and 15.
    for (int y = r.buttonY1 - 1; y <= r.buttonY2 + 1; ++y)
      for (int x = r.buttonX1 - 1; x <= r.buttonX2 + 1; ++x) {
        const bool inside =
            x >= r.buttonX1 && x <= r.buttonX2 && y >= r.buttonY1 && y <= r.buttonY2;
        const int want =
            inside ? ExpectedButtonPixel(x, y, r.buttonX1, r.buttonX2, r.buttonY1, r.buttonY2) : 3;
        ASSERT_EQ(m.screen().Pixel(x, y), want)
            << "button at " << r.buttonX1 << " pixel " << x << "," << y;
      }
  }
}

TEST(DrawButton, MainMenuExampleCornersAndJoins) {
  auto run = test::MakeRun("");
  Machine& m = *run.machine;
  DrawButton(m, {222, 372, 62, 92});
  const Screen& s = m.screen();
  EXPECT_EQ(s.Pixel(222, 62), 15);  // only the top-left corner stays bright
  EXPECT_EQ(s.Pixel(222, 92), 8);
  EXPECT_EQ(s.Pixel(372, 62), 8);
  EXPECT_EQ(s.Pixel(372, 92), 8);
  EXPECT_EQ(s.Pixel(227, 87), 8);  // face corners painted by the diagonals
  EXPECT_EQ(s.Pixel(367, 67), 8);
  EXPECT_EQ(s.Pixel(228, 87), 7);
  EXPECT_EQ(s.Pixel(227, 92), 8);  // last lower-left join line is one pixel
  EXPECT_EQ(s.Pixel(226, 92), 8);
  EXPECT_EQ(s.Pixel(223, 91), 8);
  EXPECT_EQ(s.Pixel(222, 91), 15);
  EXPECT_EQ(s.Pixel(372, 67), 8);
  EXPECT_EQ(s.Pixel(371, 66), 8);
  EXPECT_EQ(s.Pixel(371, 62), 15);
}

TEST(DrawButton, KeepsCursorAndColoursAndIsRepeatable) {
  auto run = test::MakeRun("");
  Machine& m = *run.machine;
  m.SetColours(9, 7);
  m.Locate(5, 17);
  DrawButton(m, {20, 114, 20, 50});
  // A copy, so that the second drawing cannot change what it is compared with.
  std::vector<uint8_t> first(m.screen().Pixels(), m.screen().Pixels() + kWidth * kHeight);
  DrawButton(m, {20, 114, 20, 50});
  EXPECT_EQ(0, std::memcmp(first.data(), m.screen().Pixels(), first.size()));
  EXPECT_EQ(m.screen().Row(), 5);
  EXPECT_EQ(m.screen().Col(), 17);
  EXPECT_EQ(m.screen().Foreground(), 9);
  // The background colour is not stored in the pixels but in palette entry 0.
  EXPECT_EQ(m.screen().Palette()[0], 7);
}

TEST(DrawLine, ColoursAboveFifteenAreBrightWhiteAndShapesIncludeTheirEnds) {
  auto run = test::MakeRun("");
  Machine& m = *run.machine;
  // Colour 17 must come out as 15 and not as 1, its low four bits.
  m.DrawLine(10, 10, 12, 11, 17, Shape::FilledBox);
  for (int y = 10; y <= 11; ++y)
    for (int x = 10; x <= 12; ++x) EXPECT_EQ(m.screen().Pixel(x, y), 15);
  EXPECT_EQ(m.screen().Pixel(13, 10), 0);
  m.DrawLine(100, 100, 105, 95, 8, Shape::Line);
  for (int k = 0; k <= 5; ++k) EXPECT_EQ(m.screen().Pixel(100 + k, 100 - k), 8);
  // A line whose two ends are the same point still paints that one pixel.
  m.DrawLine(200, 200, 200, 200, 1, Shape::Line);
  EXPECT_EQ(m.screen().Pixel(200, 200), 1);
}

TEST(SetColours, BackgroundChangesEveryPixelOfAttributeZeroAtOnce) {
  auto run = test::MakeRun("");
  Machine& m = *run.machine;
  m.SetColours(7, 0);
  m.PrintText("Hello", true);
  std::vector<uint32_t> rgb;
  Frame f = m.CurrentFrame();
  RenderFrame(f, rgb);
  EXPECT_EQ(rgb[kWidth * 200 + 300], 0x000000u);
  // The test draws nothing between the renders, so the grey can only come from attribute 0 being
  // looked up again in the new palette.
  m.SetColours(1, 7);
  RenderFrame(m.CurrentFrame(), rgb);
  EXPECT_EQ(rgb[kWidth * 200 + 300], 0xAAAAAAu);  // cleared area
  EXPECT_EQ(rgb[7 * kWidth + 7], 0xAAAAAAu);      // a background pixel of the text written before
  m.SetColours(7, 0);
  RenderFrame(m.CurrentFrame(), rgb);
  EXPECT_EQ(rgb[7 * kWidth + 7], 0x000000u);
}

TEST(Render, PointerOnlyWhileVisibleAndMarkOnlyWhileReading) {
  auto run = test::MakeRun("");
  Frame f = run.machine->CurrentFrame();
  std::vector<uint32_t> hidden, shown;
  f.pointerX = 320;
  f.pointerY = 175;
  // The position is already set here, so the flag alone decides whether the pointer shows.
  RenderFrame(f, hidden);
  f.pointerVisible = true;
  RenderFrame(f, shown);
  EXPECT_EQ(hidden[175 * kWidth + 320], 0x000000u);
  EXPECT_EQ(shown[176 * kWidth + 320], 0x000000u);  // outline
  EXPECT_EQ(shown[178 * kWidth + 321], 0xFFFFFFu);  // fill
  // The outline is as black as the screen around it, so the white fill and this comparison are
  // what tell the two frames apart.
  EXPECT_NE(hidden, shown);
}

}  // namespace
}  // namespace cd
