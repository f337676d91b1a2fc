#include "display/box.h"

#include <algorithm>

#include "display/screen_text.h"

namespace quorlink {

namespace {

constexpr uint8_t kBlank = 32;

// Cuts the cells left..right of one row to the part on the screen; false
// when nothing is left. The boxes are drawn unchecked, and a rectangle given
// too close to an edge must not write outside the screen's memory.
bool ClipRow(int row, int& left, int& right) {
  if (row < 0 || row >= kScreenRows) return false;
  left = std::max(left, 0);
  right = std::min(right, kScreenColumns - 1);
  return left <= right;
}

void FillRow(TextScreen& s, int row, int left, int right, Cell cell) {
  if (!ClipRow(row, left, right)) return;
  std::fill(&CellAt(s, row, left), &CellAt(s, row, right) + 1, cell);
}

void HideRow(TextScreen& s, int row, int left, int right) {
  if (!ClipRow(row, left, right)) return;
  for (int column = left; column <= right; ++column) CellAt(s, row, column).attr = 0;
}

using FrameDrawer = void (*)(TextScreen&, int, int, int, int, uint8_t);

// Without a terminal nobody sees the animation, so it does not hold up a
// script or a log run.
bool Animated(const Console& c) { return c.backend != nullptr && c.backend->IsTerminal(); }

// A step is recorded when the console records an animation to play later;
// otherwise it is shown and waited for here.
void EndStep(Console& c, int delayMs) {
  if (!Animated(c)) return;
  if (AnimationRecording(c)) {
    AnimationStep(c, delayMs);
    return;
  }
  StopAnimation(c);
  PresentScreen(c);
  if (c.clock != nullptr) c.clock->Wait(delayMs);
}

// Grows a 3 by 3 frame from the middle of the rectangle, one cell per side
// and step, each side stopping at its limit.
void Explode(Console& c, FrameDrawer draw, int t, int l, int b, int r, uint8_t attr, int delayMs) {
  int m = (t + b) / 2, n = (l + r) / 2;
  int top = m - 1, left = n - 1, bottom = m + 1, right = n + 1;
  for (;;) {
    draw(c.screen, top, left, bottom, right, attr);
    --top, --left, ++bottom, ++right;
    if (top < t || top > b - 2) top = t;
    if (left < l || left > r - 2) left = l;
    if (bottom > b || bottom < t + 2) bottom = b;
    if (right > r || right < l + 2) right = r;
    bool finished = top == t && left == l && bottom == b && right == r;
    if (finished) draw(c.screen, t, l, b, r, attr);
    EndStep(c, delayMs);
    if (finished) return;
  }
}

}  // namespace

void DrawBox(TextScreen& s, int top, int left, int bottom, int right, uint8_t attr) {
  if (bottom < top || right < left) return;
  FillRow(s, top, left, right, Cell{kFullBlock, attr});
  for (int row = top + 1; row < bottom; ++row) {
    FillRow(s, row, left, left, Cell{kFullBlock, attr});
    FillRow(s, row, left + 1, right - 1, Cell{kBlank, attr});
    FillRow(s, row, right, right, Cell{kFullBlock, attr});
  }
  if (bottom > top) FillRow(s, bottom, left, right, Cell{kFullBlock, attr});
}

void DrawShadowBox(TextScreen& s, int top, int left, int bottom, int right, uint8_t attr) {
  DrawBox(s, top, left, bottom, right, attr);
  // Attribute 0 hides whatever stands in the shadow without erasing it.
  for (int row = top + 1; row <= bottom; ++row) HideRow(s, row, right + 1, right + 2);
  HideRow(s, bottom + 1, left + 2, right + 2);
}

void ExplodeBox(Console& c, int top, int left, int bottom, int right, uint8_t attr, int delayMs) {
  Explode(c, DrawBox, top, left, bottom, right, attr, delayMs);
}

void ExplodeShadowBox(Console& c, int top, int left, int bottom, int right, uint8_t attr,
                      int delayMs) {
  Explode(c, DrawShadowBox, top, left, bottom, right, attr, delayMs);
}

void HideCursor(Console& c) { SetCursorShape(c.screen, kCursorHidden); }

// The monochrome adapter's own shape never applies here: the terminal is
// always in a colour-capable mode.
void NormalCursor(Console& c) { SetCursorShape(c.screen, kCursorNormal); }

}  // namespace quorlink
