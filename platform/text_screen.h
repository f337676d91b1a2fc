// The 80x25 text screen: a buffer of cells that the program draws into
// directly, and the console operations that write at its cursor.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace quorlink {

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;

// One screen cell: a code page 437 character and a PC text attribute
// (bits 0-3 foreground, 4-6 background, 7 blink).
struct Cell {
  uint8_t ch;
  uint8_t attr;
};

// The whole screen, laid out like PC video memory: row after row, 4000 bytes.
struct ScreenCells {
  Cell cell[kScreenRows * kScreenColumns];
};

// Cursor shapes as start and end scan line (high and low byte).
constexpr uint16_t kCursorHidden = 0x2000;
constexpr uint16_t kCursorNormal = 0x0607;

struct TextScreen {
  ScreenCells video{};
  uint8_t attr = 0x07;   // current text attribute
  int cursorColumn = 1;  // 1-based, relative to the window
  int cursorRow = 1;
  int windowLeft = 1, windowTop = 1, windowRight = kScreenColumns, windowBottom = kScreenRows;
  uint16_t cursorShape = kCursorNormal;
  uint8_t palette[16] = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};
  int pendingBells = 0;  // BEL characters written and not yet sounded
};

// The palette registers as a fresh screen has them (the PC's start-up values).
inline constexpr std::array<uint8_t, 16> kDefaultPalette = std::to_array(TextScreen{}.palette);

// Direct access to a cell, row and column counted from 0.
inline Cell& CellAt(TextScreen& s, int row, int column) {
  return s.video.cell[row * kScreenColumns + column];
}
inline const Cell& CellAt(const TextScreen& s, int row, int column) {
  return s.video.cell[row * kScreenColumns + column];
}

void ClearScreen(TextScreen& s);
void MoveCursor(TextScreen& s, int column, int row);  // both from 1, within the window
int CursorColumn(const TextScreen& s);
int CursorRow(const TextScreen& s);
void SetTextColor(TextScreen& s, int colour);       // bits 0-3, clears blink
void SetTextBackground(TextScreen& s, int colour);  // low three bits into bits 4-6
void SetWindow(TextScreen& s, int left, int top, int right, int bottom);

// Writing at the cursor in the current attribute. BEL (7) takes no cell and
// rings the bell; CR and LF move the cursor; the window scrolls at its bottom.
void WriteText(TextScreen& s, std::string_view text);
void WriteChar(TextScreen& s, uint8_t ch);
void WriteLineEnd(TextScreen& s);

void SetCursorShape(TextScreen& s, uint16_t shape);
void SetPaletteRegister(TextScreen& s, uint8_t reg, uint8_t value);

}  // namespace quorlink
