// Puts headers, data subpackets, the cancel sequence and attention strings
// on the line.
#pragma once

#include <cstdint>
#include <span>

#include "zmodem/link.h"

namespace quorlink {

// One byte as the subpackets and binary headers carry it: escaped when it
// is a control byte the line may eat, or a CR behind "@".
void SendEscaped(Link& link, uint8_t b);
void SendHexHeader(Link& link, uint8_t type, const Header& header);
// With the sender's check; the subpackets that follow take it on.
void SendBinaryHeader(Link& link, uint8_t type, const Header& header, BlockCheck check);
void SendDataSubpacket(Link& link, std::span<const uint8_t> data, uint8_t frameEnd);
void SendCancel(Link& link);
// Up to the first 0 byte or the end of the text: 0xDD sends a break, 0xDE
// pauses 2 seconds (10 seconds in all at most), every other byte goes out
// bare. A stop request during a pause throws TransferStopped, as the
// pauses behind binary headers and ZCRCW subpackets do.
void SendAttention(Link& link, std::span<const uint8_t> text);

uint32_t HeaderPosition(const Header& header);
void SetHeaderPosition(Header& header, uint32_t position);

}  // namespace quorlink
