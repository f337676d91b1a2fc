/*
 * Writes log lines and one progress line to the same descriptor without mixing them. PrintLine and
 * ShowProgress build a whole string and pass it to Emit, which writes it out directly, or, with a
 * non-blocking terminal descriptor, queues it in unsent_ and sends what the terminal takes.
 * shownColumns_ holds the width of the progress text once that queue is out, and ClearProgress
 * relies on it to remove the text before a log line.
 */
#include "display/line_printer.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/write_all.h"

namespace quorlink {

namespace {

constexpr int kUnknownWidth = 80;

// Log lines kept for a terminal that takes nothing: beyond this, later
// lines are lost rather than the memory.
constexpr size_t kUnsentLimit = 1 << 20;

bool ContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

size_t TextColumns(std::string_view text) {
  size_t columns = 0;
  for (char c : text) columns += ContinuationByte(c) ? 0 : 1;
  return columns;
}

std::string_view CutToColumns(std::string_view text, size_t columns) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // The count is checked only at a character's first byte, so no cut falls inside one: "éa" cut
    // to one column passes both bytes of é and stops at byte 2.
    if (ContinuationByte(text[i])) continue;
    if (seen == columns) return text.substr(0, i);
    ++seen;
  }
  return text;
}

LinePrinter::LinePrinter(int fd, Kind kind) : fd_(fd), kind_(kind) {
  if (RewritesInPlace()) terminalFd_ = OpenTerminalNonBlocking(fd);
}

LinePrinter::~LinePrinter() {
  ClearProgress();
  if (terminalFd_ < 0) return;
  SendPending();
  close(terminalFd_);
}

bool LinePrinter::SendPending() {
  size_t sent = 0;
  while (sent < unsent_.size()) {
    ssize_t n = write(terminalFd_, unsent_.data() + sent, unsent_.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    // A full terminal gives EAGAIN and ends the loop, as other errors do; the rest stays in
    // unsent_ for a later call.
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  unsent_.erase(0, sent);
  return sent > 0;
}

bool LinePrinter::Emit(const std::string& out, bool droppable) {
  if (terminalFd_ < 0) {
    // One write per line keeps lines whole when others write to the same log.
    WriteAll(fd_, out.data(), out.size());
    return true;
  }
  if (!unsent_.empty()) SendPending();
  // A progress update is refused as soon as anything waits, a log line only when it would take the
  // queue past kUnsentLimit. An empty queue takes a line of any length.
  if (!unsent_.empty() && (droppable || unsent_.size() + out.size() > kUnsentLimit)) return false;
  unsent_ += out;
  SendPending();
  return true;
}

int LinePrinter::ProgressColumns() const {
  winsize size{};
  // Asked on each call, so a resized window counts from the next progress line on.
  int columns = ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : kUnknownWidth;
  return columns - 1;
}

void LinePrinter::PrintLine(std::string_view line) {
  if (kind_ == Kind::kSilent) return;
  ClearProgress();
  std::string out(line);
  out += '\n';
  Emit(out, false);
}

void LinePrinter::ShowProgress(std::string_view text) {
  switch (kind_) {
    case Kind::kSilent:
      return;
    case Kind::kPlain:
      PrintLine(text);
      return;
    case Kind::kTerminal:
    case Kind::kDumbTerminal:
      break;
  }
  std::string_view shown = CutToColumns(text, static_cast<size_t>(ProgressColumns()));
  size_t columns = TextColumns(shown);
  std::string out = "\r";
  out += shown;
  if (kind_ == Kind::kTerminal) {
    out += "\x1b[K";
  } else if (columns < shownColumns_) {
    // Blanks cover the tail of a longer line: after 10 columns, a text of 7 needs 3.
    out.append(shownColumns_ - columns, ' ');
  }
  // A line of no text still counts as shown: one blank, so that it can be
  // taken away.
  if (Emit(out, true)) shownColumns_ = columns > 0 ? columns : 1;
}

void LinePrinter::ClearProgress() {
  if (!RewritesInPlace() || shownColumns_ == 0) return;
  std::string out = "\r";
  if (kind_ == Kind::kTerminal) {
    out += "\x1b[K";
  } else {
    out.append(shownColumns_, ' ');
    out += '\r';
  }
  shownColumns_ = 0;
  Emit(out, false);
}

LinePrinter::Kind StandardErrorKind(const TerminalFacts& facts, bool isLine) {
  // Tested before isTerminal, because the line's device can be a terminal itself and must still
  // get no text.
  if (isLine) return LinePrinter::Kind::kSilent;
  if (!facts.isTerminal) return LinePrinter::Kind::kPlain;
  if (facts.term.empty() || facts.term == "dumb" || !facts.termKnown)
    return LinePrinter::Kind::kDumbTerminal;
  return LinePrinter::Kind::kTerminal;
}

}  // namespace quorlink
