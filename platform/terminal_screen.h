// Shows the text screen on a terminal with ECMA-48/xterm sequences, in the
// terminal's alternate screen, sending only the cells that changed.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/console.h"

namespace quorlink {

// fd is the terminal (normally standard output). trueColour selects 24-bit
// colours; otherwise the 16 standard colours are used. Nothing is written
// before the first Present, which enters the alternate screen.
std::unique_ptr<ScreenBackend> MakeTerminalBackend(int fd, bool trueColour);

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
