// Standard error shared by the headless log's lines and a progress line.
// On a terminal the progress line is rewritten in place and taken away
// before each log line, so that the two never mix; to a file or a pipe
// every line stays as written. A terminal is written without blocking: one
// that takes nothing for a while (Ctrl-S, a stalled ssh session) keeps the
// log lines for later and misses progress updates, and never holds up the
// transfer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/terminal_choice.h"

namespace quorlink {

class LinePrinter {
 public:
  enum class Kind {
    kTerminal,      // \r and clear-to-end-of-line
    kDumbTerminal,  // \r and blanks over the old text: no escape sequences
    kPlain,         // a file or a pipe
    kSilent,        // standard error is the line itself: nothing is written
  };
  LinePrinter(int fd, Kind kind);
  // The progress line is taken away, and what the terminal takes now goes;
  // the rest is the caller's to wait for (PendingFd, SendPending) before.
  ~LinePrinter();
  LinePrinter(const LinePrinter&) = delete;
  LinePrinter& operator=(const LinePrinter&) = delete;

  Kind kind() const { return kind_; }
  bool RewritesInPlace() const { return kind_ == Kind::kTerminal || kind_ == Kind::kDumbTerminal; }
  // Nothing of the progress line is on the terminal (a log line took it away).
  bool ProgressHidden() const { return RewritesInPlace() && shownColumns_ == 0; }

  // A whole line; the newline is added. The progress line goes first.
  void PrintLine(std::string_view line);
  // On a terminal: the line in place of the last one, cut to the
  // terminal's width. Elsewhere: a line like any other.
  void ShowProgress(std::string_view text);
  void ClearProgress();

  // The columns a progress line may take (one less than the terminal's,
  // so that the cursor never wraps).
  int ProgressColumns() const;

  // What a terminal has not taken yet: the descriptor to wait on for room,
  // -1 when everything went.
  int PendingFd() const { return unsent_.empty() ? -1 : terminalFd_; }
  // Writes what the terminal takes now; false when it took nothing.
  bool SendPending();

 private:
  // Writes out, or keeps it behind what the terminal has not taken yet.
  // A droppable one (a progress update) is left out instead; false then.
  bool Emit(const std::string& out, bool droppable);

  int fd_;
  Kind kind_;
  int terminalFd_ = -1;      // our own non-blocking descriptor for a terminal
  std::string unsent_;       // written to it and not taken yet
  size_t shownColumns_ = 0;  // of the progress line once everything written shows
};

// How standard error takes the lines: isLine when it is the line's device.
LinePrinter::Kind StandardErrorKind(const TerminalFacts& facts, bool isLine);

// Columns that UTF-8 text takes, one a character; and the text cut to at
// most that many columns, on a character's boundary.
size_t TextColumns(std::string_view text);
std::string_view CutToColumns(std::string_view text, size_t columns);

}  // namespace quorlink
