// Without a terminal the window is seen by nobody: the few events that
// matter are written to standard error instead, one line each.
#pragma once

#include <string_view>

#include "display/status_screen.h"

namespace quorlink {

bool HasTerminal(const StatusDisplay& d);

// Writes "quorlink: <text>" as one line; BEL is left out and other control
// characters show as "?", so that a name from the line cannot steer the
// terminal the log is read on.
void LogLine(const StatusDisplay& d, std::string_view text);

}  // namespace quorlink
