#include "zmodem/timed_input.h"

namespace quorlink {

void CheckForEscape(Link& link) {
  if (link.wait->StopRequested()) throw TransferStopped{};
}

namespace {

// Bytes read between two looks at the clock while the line never runs dry.
constexpr int32_t kBytesPerClockCheck = 4096;
constexpr int64_t kWaitReportMs = 1000;

}  // namespace

void NoteProgress(Link& link) {
  link.lastProgressMs = link.wait->NowMs();
  link.lastWaitReportMs = link.lastProgressMs;
}

void SetTry(Link& link, int tryNumber, int tryLimit) {
  link.tryNumber = static_cast<int16_t>(tryNumber);
  link.tryLimit = static_cast<int16_t>(tryLimit);
}

void StartErrorCount(Link& link) { link.errorCount = 0; }

void CountError(Link& link) {
  ++link.errorCount;
  ReportErrorCount(link);
}

void ReportErrorCount(Link& link) { link.events->ErrorCount(link.errorCount); }

void CheckAnswerTime(Link& link) {
  link.bytesSinceClockCheck = 0;
  if (link.lastProgressMs < 0) NoteProgress(link);
  const int64_t now = link.wait->NowMs();
  const int64_t quietMs = now - link.lastProgressMs;
  if (quietMs >= link.answerTimeoutMs) {
    link.events->Message("No answer from the other side");
    throw TransferStopped{.noAnswer = true};
  }
  if (quietMs >= kWaitReportMs && now - link.lastWaitReportMs >= kWaitReportMs) {
    link.lastWaitReportMs = now;
    link.events->Waiting(quietMs, link.tryNumber, link.tryLimit);
  }
}

LineByte ReadTimedByte(Link& link, int32_t tenths) {
  Line& line = *link.line;
  for (;;) {
    CheckForEscape(link);
    if (!line.CarrierPresent()) return {LinkResult::kNoCarrier};
    if (line.ByteAvailable()) {
      if (++link.bytesSinceClockCheck >= kBytesPerClockCheck) CheckAnswerTime(link);
      return {LinkResult::kOk, line.ReadByte()};
    }
    CheckAnswerTime(link);
    // One tenth of the time-out is used up per wait, however early the
    // wait ends; a byte that ends the last wait stays for the next read.
    --tenths;
    link.wait->WaitForLine(line, 100);
    if (tenths <= 0) return {LinkResult::kTimeout};
  }
}

LineByte ReadByteDefault(Link& link) { return ReadTimedByte(link, link.readTimeout); }

LineByte ReadNoParityByte(Link& link) {
  for (;;) {
    LineByte c = ReadByteDefault(link);
    if (!c.ok()) return c;
    c.value &= 0x7F;
    if (c.value != XON && c.value != XOFF) return c;
  }
}

}  // namespace quorlink
