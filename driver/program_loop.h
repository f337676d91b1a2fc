// The program's one wait: the line, the keyboard and the stop signals are
// polled together, and the screen is shown before the wait blocks.
#pragma once

#include "display/line_printer.h"
#include "platform/console.h"
#include "zmodem/link_wait.h"

namespace quorlink {

class ProgramLoop : public LinkWait {
 public:
  explicit ProgramLoop(Console& console) : console_(console) {}
  bool StopRequested() override;
  WaitResult WaitForLine(Line& line, int ms) override;
  bool Pause(int ms) override;
  // The line's output waits while a session runs: the keyboard and the stop
  // signals are polled with it, and a stop request throws TransferStopped
  // (once: the cancel that follows waits without it).
  short WaitForOutput(int writeFd, int64_t untilUs) override;
  // At the end: what standard error's terminal has not taken yet, while it
  // takes something at least every stallMs.
  static void WaitForPrinter(LinePrinter& printer, int stallMs);
  // StopRequested said yes at least once: the user stopped the transfer,
  // also where the stop only cut a pause short (while a cancel went out).
  bool stopSeen() const { return stopSeen_; }
  int64_t NowMs() override;

 private:
  Console& console_;
  bool stopSeen_ = false;
};

}  // namespace quorlink
