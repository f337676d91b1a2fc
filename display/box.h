// Boxes that grow from the middle of their rectangle outwards, and the
// cursor shape. Rows and columns are counted from 0, inclusive.
#pragma once

#include <cstdint>

#include "platform/console.h"

namespace quorlink {

void DrawBox(TextScreen& s, int top, int left, int bottom, int right, uint8_t attr);
void DrawShadowBox(TextScreen& s, int top, int left, int bottom, int right, uint8_t attr);
// Each step is shown and waited for on a terminal (recorded instead while
// the console records an animation); without one the box is drawn at once.
void ExplodeBox(Console& c, int top, int left, int bottom, int right, uint8_t attr, int delayMs);
void ExplodeShadowBox(Console& c, int top, int left, int bottom, int right, uint8_t attr,
                      int delayMs);

void HideCursor(Console& c);
void NormalCursor(Console& c);

}  // namespace quorlink
