// The program's main sequence: starts the modules, reads the command line,
// draws the status window, opens the line and hands over to the receiver or
// the sender. Everything it took over is put back by the objects that own
// it, however the run ends.
#pragma once

#include "platform/program.h"

namespace quorlink {

// Runs the whole program and gives its exit code.
int RunProgram(const ProgramParams& params);

}  // namespace quorlink
