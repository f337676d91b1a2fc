// Puts headers, data subpackets, the cancel sequence and attention strings
// on the line.
#pragma once

#include <cstdint>

#include "zmodem/link.h"

namespace quorlink {

void SendEscaped(Link& link, uint8_t b);
void SendHexByte(Link& link, uint8_t b);
void SendHexHeader(Link& link, uint8_t type, const uint8_t* header);
// With the sender's check; the subpackets that follow take it on.
void SendBinaryHeader(Link& link, uint8_t type, const uint8_t* header, BlockCheck check);
void SendDataSubpacket(Link& link, const uint8_t* data, int length, uint8_t frameEnd);
void SendCancel(Link& link);
// Up to the first 0 byte (at most 1024 bytes): 0xDD sends a break, 0xDE
// pauses 2 seconds (10 seconds in all at most), every other byte goes out
// bare. A stop request during a pause throws TransferStopped, as the
// pauses behind binary headers and ZCRCW subpackets do.
void SendAttention(Link& link, const uint8_t* text);

uint32_t HeaderPosition(const uint8_t* header);
void SetHeaderPosition(Link& link, uint32_t position);

}  // namespace quorlink
