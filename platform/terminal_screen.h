// Shows the text screen on a terminal with ECMA-48/xterm sequences, in the
// terminal's alternate screen, sending only the cells that changed.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/console.h"

namespace quorlink {

struct TerminalOptions {
  bool trueColour = false;  // 24-bit colours; otherwise the 16 standard ones
  bool ascii = false;       // ASCII stand-ins for every character above 127
  // The screen row (from 0) left out on a terminal of 24 rows; -1: the last.
  int spareRow = -1;
  // The attribute whose background fills the terminal around the screen.
  uint8_t marginAttr = 0x07;
  // No colour at all (NO_COLOR, -M): the terminal's own colours, with bold
  // for bright text and reverse video for a lit background.
  bool defaultColours = false;
};

// fd is the terminal (normally standard output). Nothing is written before
// the first Present, which enters the alternate screen. The 80x25 screen
// is centred on a larger terminal; a terminal of 80x24 shows it without
// the spare row; a smaller one shows only a request to make it larger.
// A change of size (SIGWINCH) redraws everything at the next Present.
// Present never waits for the terminal: it writes what the terminal takes
// (through a non-blocking descriptor of its own for the same terminal) and
// keeps the rest; while a rest is left, later updates are skipped, so a
// terminal that reads slowly or not at all just gets fewer redraws, and
// the current screen once it catches up. Shutdown waits for the terminal
// while it takes anything, five seconds at most without progress.
std::unique_ptr<ScreenBackend> MakeTerminalBackend(int fd, const TerminalOptions& options);
std::unique_ptr<ScreenBackend> MakeTerminalBackend(int fd, bool trueColour);

// Where the screen lies on a terminal of the given size: the terminal row
// of each screen row (-1: not shown) and the first column. fits is false
// when the terminal is too small; a size of 0 (unknown) is taken as 80x25.
struct TerminalLayout {
  bool fits = true;
  int rows = kScreenRows, columns = kScreenColumns;
  int left = 0;
  int rowOf[kScreenRows];
};
TerminalLayout LayoutFor(int rows, int columns, int spareRow);

// True when the environment announces 24-bit colour (COLORTERM).
bool TerminalHasTrueColour();

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

// The colour of a 6-bit EGA palette value (bits 0-2 blue, green, red at
// two thirds; bits 3-5 the same at one third).
Rgb EgaColour(uint8_t value);

// The PC colour 0-15 (in the default palette) nearest to an EGA value.
int NearestStandardColour(uint8_t egaValue);

}  // namespace quorlink
