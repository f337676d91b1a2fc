// Reads from the line that wait a bounded time and report a lost carrier.
// While they wait, ESC or a stop signal unwinds the transfer as
// TransferStopped.
#pragma once

#include <cstdint>

#include "zmodem/link.h"

namespace quorlink {

// A byte 0-255, ZNOCARRIER or ZTIMEOUT. The time-out is a count of
// 100-millisecond waits; each wait ends early when a byte or a key arrives.
int16_t ReadTimedByte(Link& link, int32_t tenths);
int16_t ReadByteDefault(Link& link);  // ReadTimedByte(readTimeout)
// Bit 7 cleared; XON and XOFF are passed over.
int16_t ReadNoParityByte(Link& link);

// Throws TransferStopped when the user asked to stop.
void CheckForEscape(Link& link);

}  // namespace quorlink
