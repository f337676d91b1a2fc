/*
 * Keeps a grid of character cells and draws into it at a cursor confined to a window. The window's
 * edges count from 1 on the screen, the cursor counts from 1 within the window, and cells are
 * indexed from 0, so each cell access converts. Text goes through WriteChar one byte at a time,
 * and line ends, wrapping and scrolling all meet in NextLine.
 */
#include "platform/text_screen.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace quorlink {

namespace {

int WindowWidth(const TextScreen& s) { return s.windowRight - s.windowLeft + 1; }
int WindowHeight(const TextScreen& s) { return s.windowBottom - s.windowTop + 1; }

void ScrollWindowUp(TextScreen& s) {
  for (int row = s.windowTop; row < s.windowBottom; ++row) {
    // Index row - 1 is the window row being filled and index row the one below it; going
    // downwards, each row is copied before it is overwritten.
    std::memcpy(&CellAt(s, row - 1, s.windowLeft - 1), &CellAt(s, row, s.windowLeft - 1),
                sizeof(Cell) * WindowWidth(s));
  }
  for (int column = s.windowLeft; column <= s.windowRight; ++column) {
    CellAt(s, s.windowBottom - 1, column - 1) = Cell{' ', s.attr};
  }
}

void NextLine(TextScreen& s) {
  s.cursorColumn = 1;
  if (s.cursorRow < WindowHeight(s)) {
    ++s.cursorRow;
  } else {
    ScrollWindowUp(s);
  }
}

}  // namespace

void ClearScreen(TextScreen& s) {
  for (int row = s.windowTop; row <= s.windowBottom; ++row) {
    for (int column = s.windowLeft; column <= s.windowRight; ++column) {
      CellAt(s, row - 1, column - 1) = Cell{' ', s.attr};
    }
  }
  s.cursorColumn = 1;
  s.cursorRow = 1;
}

void MoveCursor(TextScreen& s, int column, int row) {
  if (column < 1 || row < 1 || column > WindowWidth(s) || row > WindowHeight(s)) return;
  s.cursorColumn = column;
  s.cursorRow = row;
}

int CursorColumn(const TextScreen& s) { return s.cursorColumn; }
int CursorRow(const TextScreen& s) { return s.cursorRow; }

void SetTextColor(TextScreen& s, int colour) {
  s.attr = static_cast<uint8_t>((s.attr & 0x70) | (colour & 0x0F));
}

void SetTextBackground(TextScreen& s, int colour) {
  // Mask 0x8F keeps blink and foreground: 0x0E with colour 15 becomes 0x7E.
  s.attr = static_cast<uint8_t>((s.attr & 0x8F) | ((colour & 0x07) << 4));
}

void SetWindow(TextScreen& s, int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > kScreenColumns || bottom > kScreenRows || left > right ||
      top > bottom) {
    return;
  }
  s.windowLeft = left;
  s.windowTop = top;
  s.windowRight = right;
  s.windowBottom = bottom;
  // The old position could lie outside a smaller window, and WriteChar does not check it.
  s.cursorColumn = 1;
  s.cursorRow = 1;
}

void WriteChar(TextScreen& s, uint8_t ch) {
  switch (ch) {
    case 7:
      ++s.pendingBells;
      return;
    case '\r':
      s.cursorColumn = 1;
      return;
    case '\n':
      NextLine(s);
      return;
    default:
      break;
  }
  // Two counts from 1 are added, hence the 2: window column 3 with cursor column 1 gives index 2.
  CellAt(s, s.windowTop + s.cursorRow - 2, s.windowLeft + s.cursorColumn - 2) = Cell{ch, s.attr};
  if (s.cursorColumn < WindowWidth(s)) {
    ++s.cursorColumn;
  } else {
    // Wraps as soon as the last column is filled, so a character in the bottom right cell scrolls
    // the window at once.
    NextLine(s);
  }
}

void WriteText(TextScreen& s, std::string_view text) {
  for (char c : text) WriteChar(s, static_cast<uint8_t>(c));
}

void WriteLineEnd(TextScreen& s) { NextLine(s); }

void SetCursorShape(TextScreen& s, uint16_t shape) { s.cursorShape = shape; }

void SetPaletteRegister(TextScreen& s, uint8_t reg, uint8_t value) {
  if (reg < 16) s.palette[reg] = value & 0x3F;
}

}  // namespace quorlink
