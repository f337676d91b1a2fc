// Arbitrary bytes from the line into the header search and the subpacket
// reader. The first four bytes choose the state the reads start from; the
// rest is what the far side sends, either as it stands or as a script of
// frames that the transmitter builds (so that good checks are common and the
// mutations land inside well-formed frames). Time-outs pass at once on the
// fake clock.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "zmodem/frame_receiver.h"
#include "zmodem/framing_test_line.h"
#include "zmodem/transmitter.h"

namespace quorlink {
namespace {

bool IsLinkEnd(LinkResult result) {
  return result == LinkResult::kTimeout || result == LinkResult::kNoCarrier;
}

bool IsLinkEnd(SubpacketEnd end) {
  return end == SubpacketEnd::kTimeout || end == SubpacketEnd::kNoCarrier;
}

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// Script: an opcode byte, then its operands. The low three bits choose raw
// bytes, a hex header, a binary header (CRC-16 or CRC-32), a subpacket
// (CRC-16 or CRC-32), a cancel, or one raw byte; the high bits pick the
// frame end or a length, and bit 5 escapes newlines in the headers and
// subpackets.
std::vector<uint8_t> BuildFrames(const uint8_t* script, size_t size) {
  TestLine sender;
  Link& q = sender.link;
  std::vector<uint8_t> wire;
  size_t i = 0;
  auto take = [&](size_t n) {
    const uint8_t* at = script + i;
    i += n;
    return at;
  };
  while (i < size) {
    const uint8_t op = *take(1);
    const size_t left = size - i;
    q.escapeMode = op & 0x20 ? EscapeMode::kNewlines : EscapeMode::kFraming;
    switch (op & 7) {
      case 0: {
        size_t n = std::min<size_t>(op >> 3, left);
        const uint8_t* raw = take(n);
        wire.insert(wire.end(), raw, raw + n);
        break;
      }
      case 1:
      case 2:
      case 3: {
        if (left < 5) return wire;
        const uint8_t* h = take(5);
        const Header bytes = {h[1], h[2], h[3], h[4]};
        if ((op & 7) == 1)
          SendHexHeader(q, h[0], bytes);
        else
          SendBinaryHeader(q, h[0], bytes, (op & 7) == 3 ? BlockCheck::kCrc32 : BlockCheck::kCrc16);
        break;
      }
      case 4:
      case 5: {
        if (left < 1) return wire;
        size_t n = std::min<size_t>(*take(1) * 5, size - i);
        q.txCheck = (op & 7) == 5 ? BlockCheck::kCrc32 : BlockCheck::kCrc16;
        SendDataSubpacket(q, std::span(script + i, n),
                          static_cast<uint8_t>(ZCRCE + ((op >> 3) & 3)));
        take(n);
        break;
      }
      case 6:
        wire.insert(wire.end(), 5 + (op >> 5), CAN);
        break;
      case 7:
        wire.push_back(op);
        break;
    }
    std::vector<uint8_t> sent = sender.Sent();
    wire.insert(wire.end(), sent.begin(), sent.end());
  }
  return wire;
}

void Run(const uint8_t* data, size_t size) {
  if (size < 4) return;
  const uint8_t flags = data[0];
  TestLine line;
  Link& link = line.link;
  link.rxCheck = flags & 1 ? BlockCheck::kCrc32 : BlockCheck::kCrc16;
  link.readTimeout = 1 + ((flags >> 2) & 3);
  link.lineSpeed = data[1] * 4;                              // garbage limits up to 2040 bytes
  const size_t maxLength = (data[2] << 8 | data[3]) % 1025;  // 0 to 1024
  const bool readSubpackets = flags & 0x10;

  std::vector<uint8_t> wire =
      flags & 0x20 ? BuildFrames(data + 4, size - 4) : std::vector<uint8_t>(data + 4, data + size);
  line.Feed(wire);
  if (flags & 2) line.HangUp();

  // Exactly the size the reader may use, so that any byte beyond is caught.
  auto buffer = std::make_unique<uint8_t[]>(maxLength);

  // Every call takes at least one byte or ends on a link result; the bound
  // only guards against a reader that takes none.
  for (size_t round = 0; round <= wire.size(); ++round) {
    if (IsLinkEnd(ReceiveHeader(link).result)) return;
    while (readSubpackets) {
      SubpacketRead d = ReceiveDataSubpacket(link, std::span(buffer.get(), maxLength));
      Check(d.end >= SubpacketEnd::kCrcE && d.end <= SubpacketEnd::kNoCarrier);
      Check(d.length <= maxLength);
      if (IsLinkEnd(d.end)) return;
      if (d.end != SubpacketEnd::kCrcG && d.end != SubpacketEnd::kCrcQ) break;
    }
  }
  __builtin_trap();  // more calls than bytes: a reader returned without reading
}

}  // namespace
}  // namespace quorlink

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quorlink::Run(data, size);
  return 0;
}
