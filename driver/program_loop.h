// The program's one wait: the line, the keyboard and the stop signals are
// polled together, and the screen is shown before the wait blocks.
#pragma once

#include "platform/console.h"
#include "zmodem/link_wait.h"

namespace quorlink {

class ProgramLoop : public LinkWait {
 public:
  explicit ProgramLoop(Console& console) : console_(console) {}
  bool StopRequested() override;
  WaitResult WaitForLine(Line& line, int ms) override;
  bool Pause(int ms) override;
  int64_t NowMs() override;

 private:
  Console& console_;
};

}  // namespace quorlink
