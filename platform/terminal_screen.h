// Shows the text screen on a terminal with ECMA-48/xterm sequences, in the
// terminal's alternate screen, sending only the cells that changed.
#pragma once

#include <memory>

#include "platform/console.h"

namespace quorlink {

// fd is the terminal (normally standard output). trueColour selects 24-bit
// colours; otherwise the 16 standard colours are used.
std::unique_ptr<ScreenBackend> MakeTerminalBackend(int fd, bool trueColour);

// True when the environment announces 24-bit colour (COLORTERM).
bool TerminalHasTrueColour();

}  // namespace quorlink
