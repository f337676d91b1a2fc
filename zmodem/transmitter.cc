#include "zmodem/transmitter.h"

#include <algorithm>
#include <array>
#include <span>

#include "zmodem/crc.h"

namespace quorlink {

namespace {

// How each byte travels: bare, always behind ZDLE, or behind ZDLE only when
// it follows "@" (a bare "@" CR is a command to some networks on the way).
enum EscapeKind : uint8_t { kBare = 0, kAlways = 1, kAfterAt = 2 };

using EscapeTable = std::array<uint8_t, 256>;

constexpr EscapeTable MakeEscapeTable(EscapeMode mode) {
  EscapeTable table{};
  for (int b = 0; b < 256; ++b) {
    if (b & 0x60) continue;
    int low = b & 0x7F;
    if (low == 0x10 || low == XON || low == XOFF || low == ZDLE)
      table[b] = kAlways;
    else if (low == 0x0D)
      table[b] = mode == EscapeMode::kNewlines ? kAlways : kAfterAt;
    else if (low == 0x0A && mode == EscapeMode::kNewlines)
      table[b] = kAlways;
  }
  return table;
}

// A row for each EscapeMode, in its order.
constexpr std::array<EscapeTable, 2> kEscapeTable = {
    MakeEscapeTable(EscapeMode::kFraming),
    MakeEscapeTable(EscapeMode::kNewlines),
};

const EscapeTable& EscapeTableOf(const Link& link) {
  return kEscapeTable[static_cast<size_t>(link.escapeMode)];
}

// Whether b goes out escaped when the byte before it on the line was last.
inline bool NeedsEscape(const EscapeTable& table, uint8_t b, uint8_t last) {
  uint8_t kind = table[b];
  return kind != kBare && (kind == kAlways || (last & 0x7F) == 0x40);
}

// The per-byte step of every escaped send; last is the last byte sent.
inline void PutEscaped(Line& line, const EscapeTable& table, uint8_t& last, uint8_t b) {
  if (NeedsEscape(table, b, last)) {
    line.SendByte(ZDLE);
    b ^= 0x40;
  }
  line.SendByte(b);
  last = b;
}

// PutEscaped for a run of bytes, straight into the line's output buffer:
// the same bytes, and the same writes.
void PutEscapedRun(Line& line, const EscapeTable& table, uint8_t& last,
                   std::span<const uint8_t> run) {
  const uint8_t* data = run.data();
  size_t length = run.size();
  while (length > 0) {
    std::span<uint8_t> room = line.OutputRoom();
    // A byte takes two places at most.
    const size_t take = std::min(length, room.size() / 2);
    if (take == 0) {
      PutEscaped(line, table, last, *data++);
      --length;
      continue;
    }
    uint8_t* out = room.data();
    uint8_t previous = last;
    for (size_t i = 0; i < take; ++i) {
      uint8_t b = data[i];
      if (NeedsEscape(table, b, previous)) {
        *out++ = ZDLE;
        b ^= 0x40;
      }
      *out++ = b;
      previous = b;
    }
    last = previous;
    line.CommitOutput(static_cast<size_t>(out - room.data()));
    data += take;
    length -= take;
  }
}

constexpr char kHexDigits[] = "0123456789abcdef";

// All the 0xDE pauses of one attention string together.
constexpr int kAttentionPausesMaxMs = 10000;

// A fixed pause that must start when the bytes before it are on their way.
// False when a stop request ended it early.
bool PauseAfterSending(Link& link, int ms) {
  link.line->Flush();
  return link.wait->Pause(ms);
}

// The pauses inside frames and attention strings: a stop request ends the
// transfer there as in any wait on the line.
void PauseOrStop(Link& link, int ms) {
  if (!PauseAfterSending(link, ms)) throw TransferStopped{};
}

uint16_t Crc16Of(uint8_t type, const Header& header) {
  uint16_t crc = UpdateCrc16(type, 0);
  for (uint8_t b : header) crc = UpdateCrc16(b, crc);
  return FinishCrc16(crc);
}

void SendHexByte(Line& line, uint8_t b) {
  line.SendByte(kHexDigits[b >> 4]);
  line.SendByte(kHexDigits[b & 0x0F]);
}

}  // namespace

void SendEscaped(Link& link, uint8_t b) {
  PutEscaped(*link.line, EscapeTableOf(link), link.lastEscapedByte, b);
}

void SendHexHeader(Link& link, uint8_t type, const Header& header) {
  Line& line = *link.line;
  line.SendByte(ZPAD);
  line.SendByte(ZPAD);
  line.SendByte(ZDLE);
  line.SendByte(ZHEX);
  link.events->FrameSent(type);
  SendHexByte(line, type);
  link.txCheck = BlockCheck::kCrc16;
  for (uint8_t b : header) SendHexByte(line, b);
  uint16_t crc = Crc16Of(type, header);
  SendHexByte(line, static_cast<uint8_t>(crc >> 8));
  SendHexByte(line, static_cast<uint8_t>(crc));
  line.SendByte(0x0D);
  line.SendByte(0x8A);
  if (type != ZFIN && type != ZACK) line.SendByte(XON);
  if (!line.CarrierPresent()) line.Flush();
}

void SendBinaryHeader(Link& link, uint8_t type, const Header& header, BlockCheck check) {
  Line& line = *link.line;
  line.SendByte(ZPAD);
  line.SendByte(ZDLE);
  link.events->FrameSent(type);
  link.txCheck = check;
  if (link.txCheck == BlockCheck::kCrc32) {
    line.SendByte(ZBIN32);
    SendEscaped(link, type);
    uint32_t crc = UpdateCrc32(type, 0xFFFFFFFF);
    for (uint8_t b : header) {
      SendEscaped(link, b);
      crc = UpdateCrc32(b, crc);
    }
    crc = ~crc;
    for (int i = 0; i < 4; ++i) SendEscaped(link, static_cast<uint8_t>(crc >> (8 * i)));
    return;
  }
  line.SendByte(ZBIN);
  SendEscaped(link, type);
  for (uint8_t b : header) SendEscaped(link, b);
  uint16_t crc = Crc16Of(type, header);
  SendEscaped(link, static_cast<uint8_t>(crc >> 8));
  SendEscaped(link, static_cast<uint8_t>(crc));
  if (type != ZDATA) PauseOrStop(link, 500);
}

void SendDataSubpacket(Link& link, std::span<const uint8_t> data, uint8_t frameEnd) {
  Line& line = *link.line;
  const EscapeTable& table = EscapeTableOf(link);
  uint8_t last = link.lastEscapedByte;
  if (link.txCheck == BlockCheck::kCrc32) {
    uint32_t crc = UpdateCrc32Block(data.data(), data.size(), 0xFFFFFFFF);
    PutEscapedRun(line, table, last, data);
    crc = ~UpdateCrc32(frameEnd, crc);
    line.SendByte(ZDLE);
    line.SendByte(frameEnd);
    for (int i = 0; i < 4; ++i) PutEscaped(line, table, last, static_cast<uint8_t>(crc >> (8 * i)));
    link.lastEscapedByte = last;
    return;
  }
  uint16_t crc = UpdateCrc16Block(data.data(), data.size(), 0);
  PutEscapedRun(line, table, last, data);
  crc = FinishCrc16(UpdateCrc16(frameEnd, crc));
  line.SendByte(ZDLE);
  line.SendByte(frameEnd);
  PutEscaped(line, table, last, static_cast<uint8_t>(crc >> 8));
  PutEscaped(line, table, last, static_cast<uint8_t>(crc));
  link.lastEscapedByte = last;
  if (frameEnd == ZCRCW) {
    line.SendByte(XON);
    PauseOrStop(link, 500);
  }
}

void SendCancel(Link& link) {
  Line& line = *link.line;
  link.events->Message("Sending CANcel");
  line.Flush();
  // A stop request (often the reason for the cancel) ends the pauses: the
  // rest of the sequence goes out at once.
  bool pausing = true;
  for (int i = 0; i < 8; ++i) {
    line.SendByte(CAN);
    if (pausing) pausing = PauseAfterSending(link, 100);
  }
  for (int i = 0; i < 10; ++i) line.SendByte(0x08);
  // The program usually ends right after this: the sequence must not stay
  // behind in the output buffer.
  line.Flush();
  line.PurgeInput();
}

void SendAttention(Link& link, std::span<const uint8_t> text) {
  Line& line = *link.line;
  int pausesLeftMs = kAttentionPausesMaxMs;
  for (uint8_t b : text) {
    if (b == 0) break;
    if (b == 0xDD) {
      line.Flush();  // the break belongs after the bytes before it
      line.SendBreak();
    } else if (b == 0xDE) {
      int ms = std::min(2000, pausesLeftMs);
      pausesLeftMs -= ms;
      if (ms > 0) PauseOrStop(link, ms);
    } else {
      line.SendByte(b);
    }
  }
}

uint32_t HeaderPosition(const Header& header) {
  return header[0] | (uint32_t{header[1]} << 8) | (uint32_t{header[2]} << 16) |
         (uint32_t{header[3]} << 24);
}

void SetHeaderPosition(Header& header, uint32_t position) {
  for (int i = 0; i < 4; ++i) header[i] = static_cast<uint8_t>(position >> (8 * i));
}

}  // namespace quorlink
