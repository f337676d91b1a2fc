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
LineByte ReadTimedByte(Link& link, int32_t tenths);
LineByte ReadByteDefault(Link& link);  // ReadTimedByte(readTimeout)
// Bit 7 cleared; XON and XOFF are passed over.
LineByte ReadNoParityByte(Link& link);

// Throws TransferStopped when the user asked to stop.
void CheckForEscape(Link& link);

}  // namespace quorlink
