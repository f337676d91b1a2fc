// Reads from the line that wait a bounded time, report a lost carrier,
// and let the user stop the program with ESC while they wait.
#pragma once

#include <cstdint>

#include "zmodem/protocol.h"

namespace quorlink {

// A byte 0-255, ZNOCARRIER or ZTIMEOUT. The time-out is a count of
// 100-millisecond waits; each wait ends early when a byte or a key arrives.
int16_t ReadTimedByte(Protocol& p, int32_t tenths);
int16_t ReadByteDefault(Protocol& p);      // ReadTimedByte(readTimeout)
// Bit 7 cleared; XON and XOFF are passed over.
int16_t ReadNoParityByte(Protocol& p);

// When a key is waiting, reads it; ESC sends the cancel sequence and ends
// the program, any other key is dropped.
void CheckForEscape(Protocol& p);
[[noreturn]] void CancelAndStop(Protocol& p);

}  // namespace quorlink
