/*
 * Turns transfer events into progress lines. FileStarted sets the base for the figures and the
 * time the first line is due, Progress records the bytes and calls Print when a line is due, and
 * Print picks the terminal or plain form and sets the next due time. The end of a file or batch
 * takes the line away, after which Progress only records until another file starts.
 */
#include "display/progress_printer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "display/status_log.h"
#include "display/transfer_rate.h"

namespace quorlink {

namespace {

// The name gets what the figures leave of the line, but never less.
constexpr size_t kLeastNameColumns = 12;

// m:ss, or h:mm:ss from an hour on.
std::string Duration(double seconds) {
  // Rounds up, so 18.24 seconds show as 0:19; negative values become 0, and the cap of 359999
  // holds the text at 99:59:59.
  auto total = static_cast<int64_t>(std::min(std::ceil(std::max(seconds, 0.0)), 359999.0));
  char text[48];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(total / 3600),
                  static_cast<long long>(total / 60 % 60), static_cast<long long>(total % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(total / 60),
                  static_cast<long long>(total % 60));
  }
  return text;
}

std::string Percent(int64_t done, int64_t size) {
  if (size <= 0) return "";
  // Rounds down, so 8800 of 100000 is 8%, and stays at 100 when more bytes come than the size
  // said.
  return std::to_string(std::clamp<int64_t>(done * 100 / size, 0, 100)) + "%";
}

}  // namespace

void ProgressPrinter::SessionStarted(SessionKind, int32_t lineSpeed) { lineSpeed_ = lineSpeed; }

void ProgressPrinter::FileStarted(std::string_view name, int64_t size, int64_t offset) {
  inFile_ = true;
  name_ = PrintableText(name);
  size_ = size;
  // Both start at the offset, so a resumed file's rate counts only this run's bytes.
  startOffset_ = bytesDone_ = offset;
  fileStartMs_ = clock_.NowMs();
  // On a terminal the line shows at once; elsewhere a short file leaves
  // no line beside the log's.
  nextLineMs_ = fileStartMs_ + (out_.RewritesInPlace() ? 0 : kPlainProgressMs);
}

void ProgressPrinter::FileStartsAt(int64_t offset) { startOffset_ = offset; }

void ProgressPrinter::Progress(int64_t bytesDone) {
  bytesDone_ = bytesDone;
  if (!inFile_ || out_.kind() == LinePrinter::Kind::kSilent) return;
  int64_t now = clock_.NowMs();
  // A line that a log message took away comes back with the next call, before its time.
  // ProgressHidden is false for a file or a pipe, which keeps to its interval.
  if (now < nextLineMs_ && !out_.ProgressHidden()) return;
  Print(now);
}

void ProgressPrinter::ErrorCount(uint16_t count) { errors_ = count; }

void ProgressPrinter::FileFinished(const FileOutcome&) {
  inFile_ = false;
  out_.ClearProgress();
}

void ProgressPrinter::BatchFinished(bool) {
  inFile_ = false;
  out_.ClearProgress();
}

void ProgressPrinter::Print(int64_t nowMs) {
  double seconds = (nowMs - fileStartMs_) / 1000.0;
  out_.ShowProgress(out_.RewritesInPlace() ? TerminalLine(seconds) : PlainLine(seconds));
  // Counted from this line, not from when it was due, so a late one brings no burst after it.
  nextLineMs_ = nowMs + (out_.RewritesInPlace() ? kTerminalProgressMs : kPlainProgressMs);
}

// LETTER.TEX  2300/12345 bytes  18%  230 CPS  0:44 left  0 errors
std::string ProgressPrinter::TerminalLine(double seconds) const {
  int64_t cps = CharactersPerSecond(bytesDone_ - startOffset_, seconds, lineSpeed_);
  std::string figures = "  " + std::to_string(bytesDone_);
  if (size_ > 0) figures += "/" + std::to_string(size_);
  figures += " bytes";
  if (size_ > 0) figures += "  " + Percent(bytesDone_, size_);
  // A rate of zero leaves out the time left too, which would divide by it.
  if (cps > 0) {
    figures += "  " + std::to_string(cps) + " CPS";
    if (size_ > bytesDone_)
      figures += "  " + Duration((size_ - bytesDone_) / double(cps)) + " left";
  }
  figures += "  " + std::to_string(errors_) + (errors_ == 1 ? " error" : " errors");
  size_t room = static_cast<size_t>(std::max(out_.ProgressColumns(), 0));
  // The comparison keeps the unsigned subtraction from wrapping. On 40 columns the figures can
  // exceed the 39 there are; the name then gets 12 and ShowProgress cuts the end of the figures.
  size_t nameRoom = std::max(kLeastNameColumns, room > figures.size() ? room - figures.size() : 0);
  return std::string(CutToColumns(name_, nameRoom)) + figures;
}

// quorlink: LETTER.TEX: 2300 of 12345 bytes (18%), 230 CPS
std::string ProgressPrinter::PlainLine(double seconds) const {
  int64_t cps = CharactersPerSecond(bytesDone_ - startOffset_, seconds, lineSpeed_);
  std::string line = LogText(name_) + ": " + std::to_string(bytesDone_);
  if (size_ > 0) line += " of " + std::to_string(size_);
  line += " bytes";
  if (size_ > 0) line += " (" + Percent(bytesDone_, size_) + ")";
  if (cps > 0) line += ", " + std::to_string(cps) + " CPS";
  return line;
}

}  // namespace quorlink
