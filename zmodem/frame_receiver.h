// Finds and checks incoming headers and data subpackets.
#pragma once

#include <cstdint>
#include <span>

#include "zmodem/link.h"
#include "zmodem/timed_input.h"

namespace quorlink {

// What a header read brought: a frame, or why there is none.
struct HeaderRead {
  LinkResult result = LinkResult::kOk;
  // When result is kOk. The cancel sequence reads as ZCAN; a binary header
  // with a frame end or a cancel among its bytes has kNoFrameType.
  FrameType type = ZRQINIT;

  bool Is(FrameType t) const { return result == LinkResult::kOk && type == t; }
};

// A type that no frame has, so that every caller takes it as an unknown frame.
constexpr FrameType kNoFrameType = static_cast<FrameType>(0xFF);

// How a data subpacket ended. The first four are the frame ends of a good
// one (ZCRCE: the frame ends; ZCRCG: more follow; ZCRCQ: more follow, to
// be acknowledged; ZCRCW: the frame ends, to be acknowledged).
enum class SubpacketEnd : uint8_t {
  kCrcE = ZCRCE,
  kCrcG = ZCRCG,
  kCrcQ = ZCRCQ,
  kCrcW = ZCRCW,
  kCancelled,  // the sender's cancel sequence
  kError,      // damaged, too long or with a bad escape
  kTimeout,
  kNoCarrier,
};

struct SubpacketRead {
  SubpacketEnd end = SubpacketEnd::kError;
  uint16_t length = 0;  // the bytes stored, also when it failed

  bool good() const { return end <= SubpacketEnd::kCrcW; }
};

// The next header; its bytes go to rxHeader and rxPosition, its check to
// rxCheck.
HeaderRead ReceiveHeader(Link& link);
// Into buffer, at most its size, with the check of the last header.
SubpacketRead ReceiveDataSubpacket(Link& link, std::span<uint8_t> buffer);
// Two hex digits in lower case as one byte: kError for another character.
LineByte ReadHexByte(Link& link);

// What FrameReceived is told of a read: the frame type, a good
// subpacket's frame end (ZCRCE...), ZCAN, or kReceivedError,
// kReceivedTimeout or kReceivedNoCarrier.
int FrameCode(const HeaderRead& header);
int FrameCode(const SubpacketRead& subpacket);

}  // namespace quorlink
