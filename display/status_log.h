// Without a terminal the window is seen by nobody: the few events that
// matter are written to standard error instead, one line each.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "display/line_printer.h"
#include "files/file_questions.h"
#include "zmodem/transfer_events.h"

namespace quorlink {

// The text as it may reach a terminal or a log: printable UTF-8 only.
// BEL is left out; every other character unsafe to show (IsUnsafeToShow:
// controls, bidirectional and zero-width characters, line separators) and
// each byte that is not part of a valid UTF-8 sequence (a raw 0x80-0x9F
// among them) shows as "?". Names and texts from the far end go through
// it, so that they cannot steer the terminal they are read on nor change
// how the line reads there.
std::string PrintableText(std::string_view text);

// "quorlink: <text>", printable.
std::string LogText(std::string_view text);

// Writes LogText(text) as one line.
void LogLine(int fd, std::string_view text);

// 1234567 as "1,234,567".
std::string WithThousands(int64_t n);

// Why a file was skipped, in a few words: "exists", "too large"...
std::string SkipText(const FileOutcome& outcome);

// How one file ended, as its result line says it: "NAME: sent, 1,024
// bytes", "NAME: skipped (exists)", "NAME: failed (no such file)". A
// received file's NAME is the stored name, followed by the offered one in
// quotes when that differs (_-rf (sent as "-rf"): received, 3 bytes); a
// refused name shows only as offered, in quotes.
std::string ResultText(const FileOutcome& outcome);

// The headless reporter: each new message, each file's name with its
// size, each file's result and each file error that nobody could answer,
// one line each. Given a LinePrinter it shares standard error with a
// progress line.
class StatusLog : public NoTransferEvents, public HeadlessAnswerLog {
 public:
  explicit StatusLog(int fd = 2)
      : own_(std::in_place, fd, LinePrinter::Kind::kPlain), out_(*own_) {}
  explicit StatusLog(LinePrinter& out) : out_(out) {}
  void FileStarted(std::string_view name, int64_t size, int64_t offset) override;
  void Message(std::string_view text) override;
  void Waiting(int64_t quietMs, int tryNumber, int tryLimit) override;
  void FileFinished(const FileOutcome& outcome) override;
  void FileErrorAborted(FileAction action, std::string_view name, int err) override;

 private:
  std::optional<LinePrinter> own_;
  LinePrinter& out_;
  std::string lastMessage_;
};

}  // namespace quorlink
