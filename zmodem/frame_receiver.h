// Finds and checks incoming headers and data subpackets.
#pragma once

#include <cstdint>
#include <span>

#include "zmodem/link.h"

namespace quorlink {

// A data byte 0-255, a frame end GOTCRCE..GOTCRCW, GOTCAN, or a link result.
int16_t ReadEscapedByte(Link& link);
int16_t ReadHexByte(Link& link);
// The next header's frame type, ZCAN, or a link result; its bytes go to
// rxHeader and rxPosition, its check to rxCheck.
int16_t ReceiveHeader(Link& link);
// A frame end when a good subpacket came, else ZCAN, ZERROR, ZTIMEOUT or
// ZNOCARRIER; rxCount bytes were stored.
int16_t ReceiveDataSubpacket(Link& link, std::span<uint8_t> buffer);

}  // namespace quorlink
