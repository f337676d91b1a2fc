#include "zmodem/frame_receiver.h"

#include <array>
#include <span>

#include "zmodem/crc.h"
#include "zmodem/timed_input.h"
#include "zmodem/transmitter.h"

namespace quorlink {

namespace {

inline bool IsDataByte(int16_t c) { return c >= 0 && c <= 0xFF; }

void CountError(Link& link) {
  ++link.errorCount;
  link.events->ErrorCount(link.errorCount);
}

// The escaped byte after a ZDLE: a run of five CAN (the ZDLE being the
// first) is a cancel; XON and XOFF in between are line noise.
int16_t ReadAfterZdle(Link& link) {
  for (;;) {
    int16_t c = ReadByteDefault(link);
    int cans = 1;
    while (c == CAN && ++cans < 5) c = ReadByteDefault(link);
    switch (c) {
      case CAN:
        return GOTCAN;
      case ZCRCE:
      case ZCRCG:
      case ZCRCQ:
      case ZCRCW:
        return static_cast<int16_t>(0x100 + c);
      case ZRUB0:
        return 0x7F;
      case ZRUB1:
        return 0xFF;
      case XON:
      case XOFF:
      case XON | 0x80:
      case XOFF | 0x80:
        continue;
      default:
        if (c >= 0 && (c & 0x60) == 0x40) return static_cast<int16_t>(c ^ 0x40);
        link.events->Message("Bad Escape Sequence");
        return ZERROR;
    }
  }
}

int16_t ReadHexDigit(Link& link) {
  int16_t c = ReadNoParityByte(link);
  if (c < 0) return c;
  int value = c - 0x30;
  if (value > 9) value = c - 0x57;
  if (value < 0 || value > 15) return ZERROR;
  return static_cast<int16_t>(value);
}

// Reads the four header bytes and the check behind a binary header's type
// byte; the first byte that is not data is the result.
template <class Check>
int16_t ReceiveBinaryHeader(Link& link, Header& header) {
  int16_t t = ReadEscapedByte(link);
  if (t < 0) return t;
  auto crc = Check::Update(static_cast<uint8_t>(t), Check::kStart);
  for (int i = 0; i < 4 + Check::kBytes; ++i) {
    int16_t b = ReadEscapedByte(link);
    if (!IsDataByte(b)) return b;
    if (i < 4) header[i] = static_cast<uint8_t>(b);
    crc = Check::Update(static_cast<uint8_t>(b), crc);
  }
  if (!Check::Good(crc)) {
    CountError(link);
    return ZERROR;
  }
  return t;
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
int16_t ReadSubpacket(Link& link, std::span<uint8_t> into) {
  uint8_t* const buffer = into.data();
  const size_t maxLength = into.size();
  size_t count = 0;
  auto finish = [&](int16_t result) {
    link.rxCount = static_cast<int16_t>(count);
    return result;
  };
  int16_t c;
  for (;;) {
    count = TakeDataBytes(*link.line, buffer, count, maxLength);
    c = ReadEscapedByte(link);
    if (!IsDataByte(c)) break;
    if (count >= maxLength) {
      link.events->Message(Check::kTooLong);
      return finish(ZERROR);
    }
    buffer[count++] = static_cast<uint8_t>(c);
  }
  // The data are checked in one block once they are all in.
  typename Check::Value crc = Check::UpdateBlock(buffer, count, Check::kStart);
  // c ends the data. A value other than data among the check bytes is
  // handled here in its turn, with the check run so far going on.
  for (;;) {
    if (c >= GOTCRCE && c <= GOTCRCW) {
      int16_t frameEnd = c;
      crc = Check::Update(static_cast<uint8_t>(c), crc);
      int got = 0;
      for (; got < Check::kBytes; ++got) {
        c = ReadEscapedByte(link);
        if (!IsDataByte(c)) break;
        crc = Check::Update(static_cast<uint8_t>(c), crc);
      }
      if (got < Check::kBytes) continue;
      if (Check::Good(crc)) return finish(frameEnd);
      CountError(link);
      return finish(ZERROR);
    }
    if (c == GOTCAN) {
      link.events->Message("Sender CANcelled");
      return finish(ZCAN);
    }
    if (c == ZTIMEOUT) return finish(c);
    if (c == ZNOCARRIER) {
      if (Check::kReportsLostCarrier) link.events->Message("Lost Carrier");
      return finish(c);
    }
    link.events->Message(Check::kBadEscape);
    link.line->PurgeInput();
    return finish(ZERROR);
  }
}

}  // namespace

int16_t ReadEscapedByte(Link& link) {
  for (;;) {
    if (!link.line->CarrierPresent()) return ZNOCARRIER;
    int16_t c = ReadByteDefault(link);
    // Printable bytes (either half) and the link results pass at once.
    if (c & 0x60) return c;
    if (c == ZDLE) return ReadAfterZdle(link);
    // 0x91 outside an escape is data.
    if (c == XON || c == XOFF || c == (XOFF | 0x80)) continue;
    return c;
  }
}

int16_t ReadHexByte(Link& link) {
  int16_t high = ReadHexDigit(link);
  if (high < 0) return high;
  int16_t low = ReadHexDigit(link);
  if (low < 0) return low;
  return static_cast<int16_t>(high * 16 + low);
}

int16_t ReceiveHexHeader(Link& link, Header& header) {
  int16_t t = ReadHexByte(link);
  if (t < 0) return t;
  uint16_t crc = UpdateCrc16(static_cast<uint8_t>(t), 0);
  for (int i = 0; i < 6; ++i) {
    int16_t b = ReadHexByte(link);
    if (b < 0) return b;
    if (i < 4) header[i] = static_cast<uint8_t>(b);
    crc = UpdateCrc16(static_cast<uint8_t>(b), crc);
  }
  if (crc != 0) {
    CountError(link);
    return ZERROR;
  }
  // The CR and LF behind the digits; a following XON is skipped by the
  // next read.
  if (ReadTimedByte(link, 1) == 0x0D) ReadTimedByte(link, 1);
  return t;
}

int16_t ReceiveHeader(Link& link) {
  Header& header = link.rxHeader;
  header = {};
  // Bytes that cannot start or continue a header, over the whole call.
  // An unknown speed (a socket, a pipe) counts as a fast serial line.
  int64_t garbageLeft = 2 * int64_t{link.lineSpeed > 0 ? link.lineSpeed : 115200};
  int canLeft = 5;
  enum { kSearch, kCancel, kGarbage, kPad, kKind } state = kSearch;
  for (;;) {
    int16_t c;
    switch (state) {
      case kSearch:
        // The read looks at the keyboard first.
        c = ReadNoParityByte(link);
        if (c == ZTIMEOUT || c == ZNOCARRIER) return c;
        state = c == ZPAD ? kPad : c == CAN ? kCancel : kGarbage;
        break;

      case kCancel:
        if (--canLeft < 0) return ZCAN;
        c = ReadTimedByte(link, 1);
        if (c == ZTIMEOUT) {
          state = kSearch;
        } else if (c == ZCRCW) {
          return ZERROR;  // the tail of a ZCRCW subpacket, not a cancel
        } else if (c == ZNOCARRIER) {
          return c;
        } else if (c == CAN) {
          if (--canLeft < 0) return ZCAN;
          state = kSearch;
        } else {
          state = kPad;
        }
        break;

      case kGarbage:
        if (--garbageLeft < 0) {
          CountError(link);
          link.events->Message("Garbage count exceeded");
          return ZERROR;
        }
        canLeft = 5;
        state = kSearch;
        break;

      case kPad:
        canLeft = 5;
        do c = ReadNoParityByte(link);
        while (c == ZPAD);
        if (c == ZTIMEOUT || c == ZNOCARRIER) return c;
        state = c == ZDLE ? kKind : kGarbage;
        break;

      case kKind: {
        c = ReadNoParityByte(link);
        int16_t r;
        if (c == ZBIN32) {
          link.rxCheck = BlockCheck::kCrc32;
          r = ReceiveBinaryHeader<Crc32Check>(link, header);
        } else if (c == ZBIN) {
          link.rxCheck = BlockCheck::kCrc16;
          r = ReceiveBinaryHeader<Crc16Check>(link, header);
        } else if (c == ZHEX) {
          link.rxCheck = BlockCheck::kCrc16;
          r = ReceiveHexHeader(link, header);
        } else {
          if (c == ZTIMEOUT || c == ZNOCARRIER) return c;
          state = c == CAN ? kCancel : kGarbage;
          break;
        }
        link.rxPosition = HeaderPosition(header);
        return r;
      }
    }
  }
}

int16_t ReceiveDataSubpacket(Link& link, std::span<uint8_t> buffer) {
  link.events->Message("Receiving...");
  link.events->BlockCheckInUse(link.rxCheck);
  if (link.rxCheck == BlockCheck::kCrc32) return ReadSubpacket<Crc32Check>(link, buffer);
  return ReadSubpacket<Crc16Check>(link, buffer);
}

}  // namespace quorlink
