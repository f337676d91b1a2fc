// Progress without the window: on a terminal one line, rewritten in place
// a few times a second (name, bytes, percent, CPS, time left, errors); to
// a file or a pipe a line every few seconds (bytes, percent, rate). It
// shares standard error with the log through one LinePrinter.
#pragma once

#include <cstdint>
#include <string>

#include "display/line_printer.h"
#include "platform/clock.h"
#include "zmodem/transfer_events.h"

namespace quorlink {

constexpr int64_t kTerminalProgressMs = 250;
constexpr int64_t kPlainProgressMs = 5000;

class ProgressPrinter : public NoTransferEvents {
 public:
  ProgressPrinter(LinePrinter& out, Clock& clock) : out_(out), clock_(clock) {}

  void SessionStarted(SessionKind kind, int32_t lineSpeed) override;
  void FileStarted(std::string_view name, int64_t size, int64_t offset) override;
  void FileStartsAt(int64_t offset) override;
  // Per subpacket: only a clock read unless a line is due.
  void Progress(int64_t bytesDone) override;
  void ErrorCount(uint16_t count) override;
  void FileFinished(const FileOutcome& outcome) override;
  void BatchFinished(bool complete) override;

 private:
  void Print(int64_t nowMs);
  std::string TerminalLine(double seconds) const;
  std::string PlainLine(double seconds) const;

  LinePrinter& out_;
  Clock& clock_;
  int32_t lineSpeed_ = 0;
  bool inFile_ = false;
  std::string name_;  // printable
  int64_t size_ = 0, startOffset_ = 0, bytesDone_ = 0;
  uint16_t errors_ = 0;
  int64_t fileStartMs_ = 0, nextLineMs_ = 0;
};

}  // namespace quorlink
