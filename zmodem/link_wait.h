// How the framing waits: the program's loop looks at the line, the keyboard
// and the stop signals in one wait and keeps the screen up to date. A stop
// request unwinds the session as TransferStopped, which only the driver
// catches (it sends the cancel sequence and restores everything).
#pragma once

#include <cstdint>

#include "platform/output_wait.h"
#include "serial/line.h"

namespace quorlink {

// Unwinds a session that cannot go on: a stop request, or (noAnswer) a far
// side that has sent nothing that moves the session on for the link's
// answer time-out.
struct TransferStopped {
  bool noAnswer = false;
};

enum class WaitResult { kLineInput, kKey, kTimeout, kHangup };

// Also the line's OutputWait while a session runs (OutputWaitScope): a
// stop request during an output wait unwinds as TransferStopped.
class LinkWait : public OutputWait {
 public:
  // ESC was pressed or a stop signal came; other keys are dropped.
  virtual bool StopRequested() = 0;
  // Until the line has input, a key or a stop request comes, or ms pass.
  virtual WaitResult WaitForLine(Line& line, int ms) = 0;
  // A fixed pause (the bytes before it are on their way). It ends early
  // on a stop request and then returns false.
  virtual bool Pause(int ms) = 0;
  // The monotonic time in milliseconds, of the clock that the waits use.
  virtual int64_t NowMs() = 0;
};

}  // namespace quorlink
