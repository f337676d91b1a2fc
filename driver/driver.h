// The program's main sequence: starts the modules, reads the command line,
// draws the status window, opens the line and hands over to the receiver or
// the sender; the exit routine puts everything back.
#pragma once

#include "platform/program.h"

namespace quorlink {

// Runs the whole program; it ends through StopProgram.
[[noreturn]] void RunProgram(const ProgramParams& params);

// The exit routine: start-up directory, line, screen and cursor back, and
// the exit code from the transfer result alone.
void RestoreOnExit(int& exitCode);

}  // namespace quorlink
