// Reads from the line that wait a bounded time and report a lost carrier.
// While they wait, ESC or a stop signal unwinds the transfer as
// TransferStopped.
#pragma once

#include <cstdint>

#include "zmodem/link.h"

namespace quorlink {

// A byte from the line, or why there is none.
struct LineByte {
  LinkResult result = LinkResult::kOk;
  uint8_t value = 0;  // 0 unless result is kOk

  bool ok() const { return result == LinkResult::kOk; }
  bool Is(uint8_t b) const { return ok() && value == b; }
  bool operator==(const LineByte&) const = default;
};

// A byte, kTimeout or kNoCarrier. The time-out is a count of
// 100-millisecond waits; each wait ends early when a byte or a key arrives.
// The session's answer time-out applies as well (CheckAnswerTime).
LineByte ReadTimedByte(Link& link, int32_t tenths);
LineByte ReadByteDefault(Link& link);  // ReadTimedByte(readTimeout)
// Bit 7 cleared; XON and XOFF are passed over.
LineByte ReadNoParityByte(Link& link);

// Throws TransferStopped when the user asked to stop.
void CheckForEscape(Link& link);

// The far side moved the session on: its answer time starts again.
void NoteProgress(Link& link);
// The try of a retry loop that the waits from here on belong to.
void SetTry(Link& link, int tryNumber, int tryLimit);

// The error count that the window shows, kept here alone: a session, the
// receiver's handshake and each file start a new one (shown with the next
// report); a damaged header or subpacket, and a position asked for again,
// counts one and is shown.
void StartErrorCount(Link& link);
void CountError(Link& link);
void ReportErrorCount(Link& link);
// Throws TransferStopped (noAnswer) when the far side has sent nothing
// that moved the session on for the answer time-out; reports the wait
// about once a second after its first second. Every read calls it while
// it waits, and every few thousand bytes when bytes keep coming.
void CheckAnswerTime(Link& link);

}  // namespace quorlink
