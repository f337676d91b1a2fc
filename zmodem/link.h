// The state of the link that the framing (timed_input, frame_receiver,
// transmitter) works on: the line and how to wait on it, where events go,
// the time-outs, the last header each way, the block checks in use and
// the escape state. Each session holds one and passes it to the framing.
#pragma once

#include <cstdint>

#include "serial/line.h"
#include "zmodem/link_wait.h"
#include "zmodem/protocol.h"
#include "zmodem/transfer_events.h"

namespace quorlink {

// How a read from the link ended: with what it was for, or without it.
enum class LinkResult : uint8_t {
  kOk,
  kError,      // a damaged or unreadable header or subpacket
  kTimeout,    // nothing came in time
  kNoCarrier,  // the line is gone
};

// Which bytes the escaping sends behind ZDLE, on top of those the framing
// itself needs (ZDLE, 0x10, XON, XOFF in both forms, CR behind "@").
enum class EscapeMode : uint8_t {
  kFraming,  // those alone: every byte of a plain line
  // Also CR and LF in both forms: no newline goes out in a frame's escaped
  // bytes, so nothing on the way (ssh, cu, rlogin) sees a "~" at the start
  // of a line and takes it for its escape.
  kNewlines,
  // Every control character, for links that eat them, goes here next.
  // Each mode has its row in the escape table (zmodem/transmitter.cc).
};

// How long a session waits for the far side by default (--timeout).
constexpr int32_t kDefaultAnswerTimeoutMs = 60'000;

struct Link {
  Line* line = nullptr;
  LinkWait* wait = nullptr;
  TransferEvents* events = nullptr;

  int32_t readTimeout = 0;  // tenths of a second, for each byte read
  int32_t lineSpeed = 0;    // bits per second, 0 when unknown
  uint16_t errorCount = 0;  // kept by CountError and StartErrorCount (timed_input.h)

  // A session ends (TransferStopped with noAnswer) when the far side has
  // sent nothing that moves it on for answerTimeoutMs; NoteProgress in
  // timed_input.h resets the time. A wait reports the try of the retry
  // loop it belongs to (TransferEvents::Waiting): try `tryNumber` of
  // `tryLimit`, 0 of 0 outside a loop with a count.
  int32_t answerTimeoutMs = kDefaultAnswerTimeoutMs;
  int64_t lastProgressMs = -1;  // -1: the time runs from the first look at the clock
  int64_t lastWaitReportMs = 0;
  int32_t bytesSinceClockCheck = 0;
  int16_t tryNumber = 0;
  int16_t tryLimit = 0;

  Header txHeader{};                        // the header bytes of the next header out
  Header rxHeader{};                        // those of the last header received
  uint32_t rxPosition = 0;                  // rxHeader as a position
  BlockCheck rxCheck = BlockCheck::kCrc16;  // of the last header received and its subpackets
  BlockCheck txCheck = BlockCheck::kCrc16;  // of the frame being sent
  // The last byte sent through the escaping: a CR behind "@" is escaped.
  uint8_t lastEscapedByte = 0;
  EscapeMode escapeMode = EscapeMode::kFraming;  // set by the driver for the line it opened
};

}  // namespace quorlink
