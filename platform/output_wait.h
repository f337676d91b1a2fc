// How a line waits while its output cannot go out yet: for room in the
// device, or until its pacing lets the next bytes go. The program's loop
// is such a wait (it watches the keyboard, the stop signals and the screen
// meanwhile, and a stop may end the wait by unwinding); PlainOutputWait is
// the one for a line that no loop drives (a tool's, a test's).
#pragma once

#include <cstdint>

namespace quorlink {

class OutputWait {
 public:
  virtual ~OutputWait() = default;
  // Until writeFd (when not -1) can take bytes or the monotonic time untilUs
  // (MonotonicUs) has come; it may return sooner. Gives writeFd's poll
  // events (POLLERR, POLLNVAL for a device that went away), 0 without.
  virtual short WaitForOutput(int writeFd, int64_t untilUs) = 0;
};

// A poll of the descriptor alone.
OutputWait& PlainOutputWait();

}  // namespace quorlink
