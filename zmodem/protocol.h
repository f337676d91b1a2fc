// Frame types, the bytes of the framing and the sizes of its buffers.
#pragma once

#include <array>
#include <cstdint>

namespace quorlink {

// Frame types. A header from the line may carry any byte as its type.
enum FrameType : uint8_t {
  ZRQINIT = 0,
  ZRINIT = 1,
  ZSINIT = 2,
  ZACK = 3,
  ZFILE = 4,
  ZSKIP = 5,
  ZNAK = 6,
  ZABORT = 7,
  ZFIN = 8,
  ZRPOS = 9,
  ZDATA = 10,
  ZEOF = 11,
  ZFERR = 12,
  ZCRC = 13,
  ZCHALLENGE = 14,
  ZCOMPL = 15,
  ZCAN = 16,
  ZFREECNT = 17,
  ZCOMMAND = 18,
  ZSTDERR = 19,
};

// Bytes of the framing.
constexpr uint8_t ZPAD = 0x2A, ZDLE = 0x18, CAN = 0x18, ZBIN = 0x41, ZHEX = 0x42, ZBIN32 = 0x43,
                  ZCRCE = 0x68, ZCRCG = 0x69, ZCRCQ = 0x6A, ZCRCW = 0x6B, ZRUB0 = 0x6C,
                  ZRUB1 = 0x6D, XON = 0x11, XOFF = 0x13;

// ZRINIT capability flags (ZF0) and ZFILE options.
constexpr uint8_t CANFDX = 0x01, CANOVIO = 0x02, CANBRK = 0x04, CANFC32 = 0x20;
constexpr uint8_t ZCRESUM = 3, ZMCRC = 2;

// The four bytes of a header behind its type: a position, low byte first,
// or flags, ZF0 being byte 3.
using Header = std::array<uint8_t, 4>;
constexpr int ZP0 = 0, ZP1 = 1, ZP2 = 2, ZP3 = 3;
constexpr int ZF0 = 3, ZF1 = 2, ZF2 = 1, ZF3 = 0;

constexpr int kAttentionSize = 1024;
constexpr int kSubpacketMax = 1024;
// The last file offset a header can carry.
constexpr int64_t kLargestPosition = UINT32_MAX;
}  // namespace quorlink
