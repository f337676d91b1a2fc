/*
 * Writes text, glyphs and numbers into the cells of the screen's window, starting at its cursor.
 * The writers find their first cell through CursorCell, cut what does not fit in Room, and move
 * the cursor with Advance. Fields and numbers are built on these writers.
 */
#include "display/screen_text.h"

#include <algorithm>
#include <charconv>

#include "platform/cp437.h"

namespace quorlink {

namespace {

constexpr uint8_t kBell = 7;

int Width(const TextScreen& s) { return s.windowRight - s.windowLeft + 1; }
int Room(const TextScreen& s) { return Width(s) - s.cursorColumn + 1; }

// A write that ends at the right edge leaves the cursor on the last column,
// never past it, so that no later write lands on the next row.
void Advance(TextScreen& s, int cells) {
  // In a window 80 wide, 3 cells from column 78 end at column 80, not 81; the next write replaces
  // that last cell.
  s.cursorColumn = s.cursorColumn + cells > Width(s) ? Width(s) : s.cursorColumn + cells;
}

// The cell at the cursor, or null when the cursor lies off the window.
Cell* CursorCell(TextScreen& s) {
  if (s.cursorColumn < 1 || s.cursorColumn > Width(s)) return nullptr;
  // Window and cursor both count from 1 and the cell indexes from 0, hence the 2: window top 5
  // with cursor row 1 is row 4.
  return &CellAt(s, s.windowTop + s.cursorRow - 2, s.windowLeft + s.cursorColumn - 2);
}

}  // namespace

void SetColours(TextScreen& s, int fg, int bg) {
  SetTextColor(s, fg);
  SetTextBackground(s, bg);
}

void PutText(TextScreen& s, std::string_view text) {
  Cell* cell = CursorCell(s);
  const int room = cell != nullptr ? Room(s) : 0;
  const uint8_t attr = s.attr;
  int written = 0, bells = 0;
  for (char c : text) {
    if (c == kBell) {
      // Counted even when the row is full, since a bell needs no cell.
      ++bells;
    } else if (written < room) {
      cell[written++] = Cell{static_cast<uint8_t>(c), attr};
    }
  }
  s.pendingBells += bells;
  Advance(s, written);
}

void PutRepeated(TextScreen& s, uint8_t ch, int count) {
  Cell* cell = CursorCell(s);
  if (cell == nullptr || count <= 0) return;
  count = std::min(count, Room(s));
  std::fill(cell, cell + count, Cell{ch, s.attr});
  Advance(s, count);
}

std::string ScreenChars(std::string_view utf8, size_t maxCells) {
  std::string chars = Utf8ToCp437(utf8);
  // Cut after the conversion, so that no multi-byte character is split.
  if (chars.size() > maxCells) chars.resize(maxCells);
  return chars;
}

void PutGlyphs(TextScreen& s, std::string_view screenChars) {
  Cell* cell = CursorCell(s);
  if (cell == nullptr) return;
  const int count = std::min(static_cast<int>(screenChars.size()), Room(s));
  for (int i = 0; i < count; ++i) cell[i] = Cell{static_cast<uint8_t>(screenChars[i]), s.attr};
  Advance(s, count);
}

// The longest int64_t takes 20 characters, so the conversion always fits the buffer. No
// terminating null is written; length_ marks the end.
Digits::Digits(int64_t value)
    : length_(std::to_chars(buffer_, buffer_ + sizeof buffer_, value).ptr - buffer_) {}

void PutNumber(TextScreen& s, int64_t value) { PutText(s, Digits(value).text()); }

std::string Shortened(std::string_view screenChars, size_t room, std::string_view marker) {
  if (screenChars.size() <= room) return std::string(screenChars);
  if (room <= marker.size()) return std::string(screenChars.substr(0, room));
  const size_t head = (room - marker.size()) / 2;
  // An odd cell goes to the tail: room 10 with a marker of 3 gives 3 and 4.
  const size_t tail = room - marker.size() - head;
  return std::string(screenChars.substr(0, head)) + std::string(marker) +
         std::string(screenChars.substr(screenChars.size() - tail));
}

void PutField(TextScreen& s, int column, int row, int width, std::string_view text) {
  MoveCursor(s, column, row);
  PutText(s, text);
  // Text as long as the field or longer gives a count of zero or less, which writes no blanks; the
  // text itself is not cut to the width.
  PutRepeated(s, ' ', width - static_cast<int>(text.size()));
}

void PutTextAt(TextScreen& s, int column, int row, std::string_view text) {
  MoveCursor(s, column, row);
  PutText(s, text);
}

void PutTwoDigits(TextScreen& s, int64_t value) {
  if (value < 10) PutText(s, "0");
  PutNumber(s, value);
}

}  // namespace quorlink
