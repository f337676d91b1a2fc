// Boxes that grow from the middle of their rectangle outwards, and the
// cursor shape. Rows and columns are counted from 0, inclusive.
#pragma once

#include <cstdint>

#include "platform/console.h"

namespace quorlink {

void DrawBox(TextScreen& s, int top, int left, int bottom, int right, uint8_t attr);
void DrawShadowBox(TextScreen& s, int top, int left, int bottom, int right, uint8_t attr);
void ExplodeBox(Console& c, int top, int left, int bottom, int right, uint8_t attr, int delayMs);
void ExplodeShadowBox(Console& c, int top, int left, int bottom, int right, uint8_t attr,
                      int delayMs);

void HideCursor(Console& c);
void NormalCursor(Console& c);

}  // namespace quorlink
