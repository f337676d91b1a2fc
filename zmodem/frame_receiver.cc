#include "zmodem/frame_receiver.h"

#include <array>
#include <span>

#include "zmodem/crc.h"
#include "zmodem/timed_input.h"
#include "zmodem/transmitter.h"

namespace quorlink {

namespace {

// What the escaped-byte reader brought: a data byte (escapes undone), a
// frame end, a cancel, or why there is none.
struct EscapedByte {
  enum Kind : uint8_t { kData, kFrameEnd, kCancel, kError, kTimeout, kNoCarrier };
  Kind kind = kData;
  uint8_t value = 0;  // kData: the byte; kFrameEnd: ZCRCE, ZCRCG, ZCRCQ or ZCRCW
};

// Pads in a row that may stand before a header without counting as garbage.
constexpr int kPadsOfAHeader = 16;

EscapedByte Ended(LinkResult result) {
  return {result == LinkResult::kTimeout     ? EscapedByte::kTimeout
          : result == LinkResult::kNoCarrier ? EscapedByte::kNoCarrier
                                             : EscapedByte::kError};
}

// Time-outs, a lost carrier and bad escapes: no byte of a frame at all.
bool EndsTheRead(const EscapedByte& e) { return e.kind >= EscapedByte::kError; }

LinkResult ResultOf(const EscapedByte& e) {
  return e.kind == EscapedByte::kTimeout     ? LinkResult::kTimeout
         : e.kind == EscapedByte::kNoCarrier ? LinkResult::kNoCarrier
                                             : LinkResult::kError;
}

// The escaped byte after a ZDLE: a run of five CAN (the ZDLE being the
// first) is a cancel; XON and XOFF in between are line noise. Whatever
// else does not stand for a byte, a time-out too, is a bad escape.
EscapedByte ReadAfterZdle(Link& link) {
  for (;;) {
    LineByte c = ReadByteDefault(link);
    int cans = 1;
    while (c.Is(CAN) && ++cans < 5) c = ReadByteDefault(link);
    if (c.ok()) {
      switch (c.value) {
        case CAN:
          return {EscapedByte::kCancel};
        case ZCRCE:
        case ZCRCG:
        case ZCRCQ:
        case ZCRCW:
          return {EscapedByte::kFrameEnd, c.value};
        case ZRUB0:
          return {EscapedByte::kData, 0x7F};
        case ZRUB1:
          return {EscapedByte::kData, 0xFF};
        case XON:
        case XOFF:
        case XON | 0x80:
        case XOFF | 0x80:
          continue;
        default:
          if ((c.value & 0x60) == 0x40)
            return {EscapedByte::kData, static_cast<uint8_t>(c.value ^ 0x40)};
      }
    }
    link.events->Message("Bad Escape Sequence");
    return {EscapedByte::kError};
  }
}

EscapedByte ReadEscapedByte(Link& link) {
  for (;;) {
    if (!link.line->CarrierPresent()) return {EscapedByte::kNoCarrier};
    LineByte c = ReadByteDefault(link);
    if (!c.ok()) return Ended(c.result);
    // Printable bytes of either half pass at once.
    if (c.value & 0x60) return {EscapedByte::kData, c.value};
    if (c.value == ZDLE) return ReadAfterZdle(link);
    // 0x91 outside an escape is data.
    if (c.value == XON || c.value == XOFF || c.value == (XOFF | 0x80)) continue;
    return {EscapedByte::kData, c.value};
  }
}

LineByte ReadHexDigit(Link& link) {
  LineByte c = ReadNoParityByte(link);
  if (!c.ok()) return c;
  int value = c.value - 0x30;
  if (value > 9) value = c.value - 0x57;
  if (value < 0 || value > 15) return {LinkResult::kError};
  return {LinkResult::kOk, static_cast<uint8_t>(value)};
}

struct Crc16Check {
  using Value = uint16_t;
  static constexpr Value kStart = 0;
  static constexpr int kBytes = 2;
  static constexpr const char* kTooLong = "Data subpacked too long";
  static constexpr const char* kBadEscape = "Bad data subpacket";
  static constexpr bool kReportsLostCarrier = true;
  static Value Update(uint8_t b, Value crc) { return UpdateCrc16(b, crc); }
  static Value UpdateBlock(const uint8_t* data, size_t length, Value crc) {
    return UpdateCrc16Block(data, length, crc);
  }
  static bool Good(Value crc) { return crc == 0; }
};

struct Crc32Check {
  using Value = uint32_t;
  static constexpr Value kStart = 0xFFFFFFFF;
  static constexpr int kBytes = 4;
  static constexpr const char* kTooLong = "Data subpacket too long";
  static constexpr const char* kBadEscape = "Debris";
  static constexpr bool kReportsLostCarrier = false;
  static Value Update(uint8_t b, Value crc) { return UpdateCrc32(b, crc); }
  static Value UpdateBlock(const uint8_t* data, size_t length, Value crc) {
    return UpdateCrc32Block(data, length, crc);
  }
  static bool Good(Value crc) { return crc == kCrc32Residue; }
};

// Reads the four header bytes and the check behind a binary header's type
// byte. A frame end in the type's place counts in the check as its own
// byte, a cancel as 0x10, and the header has no frame's type. A frame end
// or a cancel among the bytes behind the type ends the header there, also
// without a frame's type.
template <class Check>
HeaderRead ReceiveBinaryHeader(Link& link, Header& header) {
  EscapedByte t = ReadEscapedByte(link);
  if (EndsTheRead(t)) return {ResultOf(t)};
  const FrameType type =
      t.kind == EscapedByte::kData ? static_cast<FrameType>(t.value) : kNoFrameType;
  auto crc = Check::Update(t.kind == EscapedByte::kCancel ? 0x10 : t.value, Check::kStart);
  for (int i = 0; i < 4 + Check::kBytes; ++i) {
    EscapedByte b = ReadEscapedByte(link);
    if (EndsTheRead(b)) return {ResultOf(b)};
    if (b.kind != EscapedByte::kData) return {LinkResult::kOk, kNoFrameType};
    if (i < 4) header[i] = b.value;
    crc = Check::Update(b.value, crc);
  }
  if (!Check::Good(crc)) {
    CountError(link);
    return {LinkResult::kError};
  }
  return {LinkResult::kOk, type};
}

HeaderRead ReceiveHexHeader(Link& link, Header& header) {
  LineByte t = ReadHexByte(link);
  if (!t.ok()) return {t.result};
  uint16_t crc = UpdateCrc16(t.value, 0);
  for (int i = 0; i < 6; ++i) {
    LineByte b = ReadHexByte(link);
    if (!b.ok()) return {b.result};
    if (i < 4) header[i] = b.value;
    crc = UpdateCrc16(b.value, crc);
  }
  if (crc != 0) {
    CountError(link);
    return {LinkResult::kError};
  }
  // The CR and LF behind the digits; a following XON is skipped by the
  // next read.
  if (ReadTimedByte(link, 1).Is(0x0D)) ReadTimedByte(link, 1);
  return {LinkResult::kOk, static_cast<FrameType>(t.value)};
}

// Raw bytes that ReadEscapedByte does not simply deliver as data.
constexpr std::array<bool, 256> MakeRawSpecialTable() {
  std::array<bool, 256> table{};
  table[ZDLE] = table[XON] = table[XOFF] = table[XOFF | 0x80] = true;
  return table;
}

// The data byte that ZDLE followed by each byte stands for, or -1 when that
// pair is something else (a frame end, a cancel, noise to skip, an error).
constexpr std::array<int16_t, 256> MakeEscapedValueTable() {
  std::array<int16_t, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = (c & 0x60) == 0x40 ? static_cast<int16_t>(c ^ 0x40) : -1;
  table[ZRUB0] = 0x7F;
  table[ZRUB1] = 0xFF;
  return table;
}

constexpr std::array<bool, 256> kRawSpecial = MakeRawSpecialTable();
constexpr std::array<int16_t, 256> kEscapedValue = MakeEscapedValueTable();

// The hot path of a subpacket: data bytes, escaped ones included, are taken
// straight from the line's buffer while it holds them. Everything else (a
// frame end, XON or XOFF, an escape cut in two, an empty buffer) goes
// through ReadEscapedByte, which also looks at the keyboard and the carrier
// before the buffer is filled again.
inline size_t TakeDataBytes(Line& line, uint8_t* buffer, size_t count, size_t maxLength) {
  const std::span<const uint8_t> waiting = line.Buffered();
  const uint8_t* bytes = waiting.data();
  const size_t end = waiting.size();
  size_t i = 0;
  while (i != end && count < maxLength) {
    uint8_t b = bytes[i];
    size_t next = i + 1;
    if (kRawSpecial[b]) {
      if (b != ZDLE || next == end) break;
      int16_t escaped = kEscapedValue[bytes[next]];
      if (escaped < 0) break;
      b = static_cast<uint8_t>(escaped);
      ++next;
    }
    buffer[count++] = b;
    i = next;
  }
  line.Consume(i);
  return count;
}

template <class Check>
SubpacketRead ReadSubpacket(Link& link, std::span<uint8_t> into) {
  uint8_t* const buffer = into.data();
  const size_t maxLength = into.size();
  size_t count = 0;
  auto finish = [&](SubpacketEnd end) { return SubpacketRead{end, static_cast<uint16_t>(count)}; };
  EscapedByte c;
  for (;;) {
    count = TakeDataBytes(*link.line, buffer, count, maxLength);
    c = ReadEscapedByte(link);
    if (c.kind != EscapedByte::kData) break;
    if (count >= maxLength) {
      link.events->Message(Check::kTooLong);
      return finish(SubpacketEnd::kError);
    }
    buffer[count++] = c.value;
  }
  // The data are checked in one block once they are all in.
  typename Check::Value crc = Check::UpdateBlock(buffer, count, Check::kStart);
  // c ends the data. What is not data among the check bytes is handled
  // here in its turn, with the check run so far going on.
  for (;;) {
    switch (c.kind) {
      case EscapedByte::kFrameEnd: {
        const uint8_t frameEnd = c.value;
        crc = Check::Update(frameEnd, crc);
        int got = 0;
        for (; got < Check::kBytes; ++got) {
          c = ReadEscapedByte(link);
          if (c.kind != EscapedByte::kData) break;
          crc = Check::Update(c.value, crc);
        }
        if (got < Check::kBytes) continue;
        if (Check::Good(crc)) return finish(static_cast<SubpacketEnd>(frameEnd));
        CountError(link);
        return finish(SubpacketEnd::kError);
      }
      case EscapedByte::kCancel:
        link.events->Message("Sender CANcelled");
        return finish(SubpacketEnd::kCancelled);
      case EscapedByte::kTimeout:
        return finish(SubpacketEnd::kTimeout);
      case EscapedByte::kNoCarrier:
        if (Check::kReportsLostCarrier) link.events->Message("Lost Carrier");
        return finish(SubpacketEnd::kNoCarrier);
      case EscapedByte::kData:
      case EscapedByte::kError:
        break;
    }
    link.events->Message(Check::kBadEscape);
    link.line->PurgeInput();
    return finish(SubpacketEnd::kError);
  }
}

}  // namespace

LineByte ReadHexByte(Link& link) {
  LineByte high = ReadHexDigit(link);
  if (!high.ok()) return high;
  LineByte low = ReadHexDigit(link);
  if (!low.ok()) return low;
  return {LinkResult::kOk, static_cast<uint8_t>(high.value * 16 + low.value)};
}

HeaderRead ReceiveHeader(Link& link) {
  Header& header = link.rxHeader;
  header = {};
  // Bytes that cannot start or continue a header, and a long run of pads,
  // over the whole call: as many as the line carries in two seconds
  // (an unknown speed, a socket or a pipe, counts as a fast serial line),
  // and no longer than one read's time-out.
  int64_t garbageLeft = 2 * int64_t{link.lineSpeed > 0 ? link.lineSpeed : 115200};
  const int64_t garbageUntilMs = link.wait->NowMs() + int64_t{link.readTimeout} * 100;
  auto garbageExceeded = [&](bool countsAsGarbage) {
    if (countsAsGarbage) --garbageLeft;
    if (garbageLeft >= 0 && link.wait->NowMs() <= garbageUntilMs) return false;
    CountError(link);
    link.events->Message("Garbage count exceeded");
    return true;
  };
  int canLeft = 5;
  enum { kSearch, kCancel, kGarbage, kPad, kKind } state = kSearch;
  for (;;) {
    LineByte c;
    switch (state) {
      case kSearch:
        // The read looks at the keyboard first.
        c = ReadNoParityByte(link);
        if (!c.ok()) return {c.result};
        state = c.value == ZPAD ? kPad : c.value == CAN ? kCancel : kGarbage;
        break;

      case kCancel:
        if (--canLeft < 0) return {LinkResult::kOk, ZCAN};
        c = ReadTimedByte(link, 1);
        if (c.result == LinkResult::kTimeout) {
          state = kSearch;
        } else if (!c.ok()) {
          return {c.result};
        } else if (c.value == ZCRCW) {
          return {LinkResult::kError};  // the tail of a ZCRCW subpacket, not a cancel
        } else if (c.value == CAN) {
          if (--canLeft < 0) return {LinkResult::kOk, ZCAN};
          state = kSearch;
        } else {
          state = kPad;
        }
        break;

      case kGarbage:
        if (garbageExceeded(true)) return {LinkResult::kError};
        canLeft = 5;
        state = kSearch;
        break;

      case kPad:
        canLeft = 5;
        // A header has a pad or two before it: a longer run is garbage.
        for (int pads = 1;; ++pads) {
          c = ReadNoParityByte(link);
          if (!c.Is(ZPAD)) break;
          if (garbageExceeded(pads >= kPadsOfAHeader)) return {LinkResult::kError};
        }
        if (!c.ok()) return {c.result};
        state = c.value == ZDLE ? kKind : kGarbage;
        break;

      case kKind: {
        c = ReadNoParityByte(link);
        if (!c.ok()) return {c.result};
        HeaderRead r;
        if (c.value == ZBIN32) {
          link.rxCheck = BlockCheck::kCrc32;
          r = ReceiveBinaryHeader<Crc32Check>(link, header);
        } else if (c.value == ZBIN) {
          link.rxCheck = BlockCheck::kCrc16;
          r = ReceiveBinaryHeader<Crc16Check>(link, header);
        } else if (c.value == ZHEX) {
          link.rxCheck = BlockCheck::kCrc16;
          r = ReceiveHexHeader(link, header);
        } else {
          state = c.value == CAN ? kCancel : kGarbage;
          break;
        }
        link.rxPosition = HeaderPosition(header);
        return r;
      }
    }
  }
}

SubpacketRead ReceiveDataSubpacket(Link& link, std::span<uint8_t> buffer) {
  link.events->Message("Receiving...");
  link.events->BlockCheckInUse(link.rxCheck);
  if (link.rxCheck == BlockCheck::kCrc32) return ReadSubpacket<Crc32Check>(link, buffer);
  return ReadSubpacket<Crc16Check>(link, buffer);
}

namespace {

int CodeOf(LinkResult result) {
  switch (result) {
    case LinkResult::kTimeout:
      return kReceivedTimeout;
    case LinkResult::kNoCarrier:
      return kReceivedNoCarrier;
    case LinkResult::kOk:
    case LinkResult::kError:
      break;
  }
  return kReceivedError;
}

}  // namespace

int FrameCode(const HeaderRead& header) {
  return header.result == LinkResult::kOk ? header.type : CodeOf(header.result);
}

int FrameCode(const SubpacketRead& subpacket) {
  switch (subpacket.end) {
    case SubpacketEnd::kCancelled:
      return ZCAN;
    case SubpacketEnd::kError:
      return kReceivedError;
    case SubpacketEnd::kTimeout:
      return kReceivedTimeout;
    case SubpacketEnd::kNoCarrier:
      return kReceivedNoCarrier;
    default:
      return static_cast<int>(subpacket.end);  // the frame end
  }
}

}  // namespace quorlink
