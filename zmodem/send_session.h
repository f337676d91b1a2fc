// The sending side of a session ("sz"): wakes the receiver, sends every
// file that the path names match, and closes the session.
#pragma once

#include <cstdint>

#include "platform/program.h"
#include "zmodem/protocol.h"

namespace quorlink {

// True when the batch ran to its end. The path names are the program
// parameters from the second on.
bool SendFiles(Protocol& p, const ProgramParams& params, int32_t baud);

}  // namespace quorlink
