// `quorlink term LINE` and `quorlink wrap COMMAND...`: the user's terminal
// joined to a line or to a command's pseudo-terminal, with the escape key's
// commands, and a transfer in the status window whenever the far side
// starts a session. The terminal session outlives every transfer.
#pragma once

#include <string>
#include <vector>

#include "driver/run_settings.h"
#include "serial/line.h"

namespace quorlink {

// The transfers, with the window, as the program runs them. Both leave the
// user's terminal as they found it; bytes that wait in the line's input
// after the session are left there.
enum class TerminalTransferEnd {
  kDone,       // every file moved, or skipped by somebody's choice
  kFailed,     // a file failed, the line was lost, the far side cancelled
  kRefused,    // the user refused a session that the far side started
  kCancelled,  // the user cancelled the running session (ESC)
  kLeave,      // the user asked to leave term or wrap altogether
};

struct TerminalTransferResult {
  bool ok = false;
  TerminalTransferEnd end = TerminalTransferEnd::kFailed;
  // The transfer's account (a line per file and how it ended), for the
  // terminal once the window has gone.
  std::vector<std::string> summary;
};

class TerminalTransfers {
 public:
  virtual ~TerminalTransfers() = default;
  // A receiver on the line (into -D or the current directory). farStarted:
  // the far side began the session by itself, nobody here asked for it.
  virtual TerminalTransferResult Receive(Line& line, bool farStarted) = 0;
  // Asks for the paths in the window, then sends them; cancelled, the
  // cancel sequence goes out.
  virtual TerminalTransferResult Send(Line& line) = 0;
};

// Runs the terminal mode of the settings (term or wrap) to its end and gives
// the exit code: 0 after the escape key's quit (in a transfer too), COMMAND's own when it ends
// (wrap), 1 when the line closes or cannot be opened, 127 or 126 when the
// command cannot be run.
int RunTerminalMode(const RunSettings& settings, TerminalTransfers& transfers);

}  // namespace quorlink
