// Without a terminal the window is seen by nobody: the few events that
// matter are written to standard error instead, one line each.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "display/line_printer.h"
#include "display/status_screen.h"
#include "zmodem/transfer_events.h"

namespace quorlink {

bool HasTerminal(const StatusDisplay& d);

// Text from the line (a file name, a message that quotes one) made safe
// for a terminal: BEL is left out and other control characters show as "?".
std::string PrintableText(std::string_view text);

// "quorlink: <text>", printable.
std::string LogText(std::string_view text);

// Writes LogText(text) as one line, so that a name from the line cannot
// steer the terminal the log is read on.
void LogLine(int fd, std::string_view text);

// The headless reporter: each new message, and each file's name with its
// size, one line each. Given a LinePrinter it shares standard error with a
// progress line.
class StatusLog : public NoTransferEvents {
 public:
  explicit StatusLog(int fd = 2) : own_(std::in_place, fd, LinePrinter::Kind::kPlain), out_(*own_) {}
  explicit StatusLog(LinePrinter& out) : out_(out) {}
  void FileStarted(std::string_view name, int64_t size, int64_t offset) override;
  void Message(std::string_view text) override;

 private:
  std::optional<LinePrinter> own_;
  LinePrinter& out_;
  std::string lastMessage_;
};

}  // namespace quorlink
