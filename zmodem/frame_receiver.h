// Finds and checks incoming headers and data subpackets.
#pragma once

#include <cstdint>

#include "zmodem/link.h"

namespace quorlink {

// A data byte 0-255, a frame end GOTCRCE..GOTCRCW, GOTCAN, or a link result.
int16_t ReadEscapedByte(Link& link);
int16_t ReadHexByte(Link& link);
int16_t ReceiveHexHeader(Link& link, uint8_t* header);
int16_t ReceiveBinaryHeader16(Link& link, uint8_t* header);
int16_t ReceiveBinaryHeader32(Link& link, uint8_t* header);
// The next header's frame type, ZCAN, or a link result; sets rxPosition
// and rxCheck. Callers pass link.rxHeader.
int16_t ReceiveHeader(Link& link, uint8_t* header);
// A frame end when a good subpacket came, else ZCAN, ZERROR, ZTIMEOUT or
// ZNOCARRIER; rxCount bytes were stored.
int16_t ReceiveDataSubpacket(Link& link, uint8_t* buffer, int maxLength);

}  // namespace quorlink
