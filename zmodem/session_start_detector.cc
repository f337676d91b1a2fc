#include "zmodem/session_start_detector.h"

#include <cstring>

#include "zmodem/crc.h"
#include "zmodem/protocol.h"

namespace quorlink {

namespace {

constexpr int kFirstDigit = 4;
constexpr int kDigitCount = 14;
constexpr int kAfterDigits = kFirstDigit + kDigitCount;

// A hex digit as the frame receiver reads one (bit 7 already cleared):
// "0" to "9" and lower-case "a" to "f"; the characters 0x57 to 0x60 pass
// as 0 to 9 there too, so they do here. -1 for anything else.
int HexDigitValue(uint8_t c) {
  int value = c - 0x30;
  if (value > 9) value = c - 0x57;
  return value >= 0 && value <= 15 ? value : -1;
}

bool IsPad(uint8_t byte) { return (byte & 0x7F) == ZPAD; }

}  // namespace

DetectorOutput SessionStartDetector::Feed(std::span<const uint8_t> block) {
  shown_.clear();
  size_t i = 0;
  while (i < block.size()) {
    if (matched_ == 0) {
      // Outside a candidate only a pad can start one.
      size_t start = i;
      while (i < block.size() && !IsPad(block[i])) ++i;
      shown_.insert(shown_.end(), block.begin() + start, block.begin() + i);
      if (i == block.size()) break;
    }
    SessionStartKind kind = Step(block[i++]);
    if (kind == SessionStartKind::kNone) continue;
    // The LF behind the CR, and the XON that senders add, when they came
    // with it; otherwise the session's reader skips them.
    if (i < block.size() && (block[i] & 0x7F) == 0x0A) ++i;
    if (i < block.size() && (block[i] & 0x7F) == XON) ++i;
    Reset();
    return {shown_, kind, block.subspan(i)};
  }
  return {shown_, SessionStartKind::kNone, {}};
}

std::span<const uint8_t> SessionStartDetector::Flush() {
  shown_.clear();
  ReleaseHeld();
  return shown_;
}

SessionStartKind SessionStartDetector::Step(uint8_t byte) {
  const uint8_t c = byte & 0x7F;
  bool fits;
  if (matched_ > 0 && (c == XON || c == XOFF)) {
    // The frame receiver skips XON and XOFF anywhere in a hex header; a
    // sender puts in a few at most.
    fits = ++flowControlBytes_ <= kFlowControlMax;
    if (fits) {
      ++flowSinceLastPad_;
      Hold(byte);
      return SessionStartKind::kNone;
    }
  } else if (matched_ < 2) {
    fits = c == ZPAD;
  } else if (matched_ == 2) {
    if (c == ZPAD) {
      // More pads than two: the candidate starts again at the last pad
      // but one, and what was held before it is ordinary output.
      size_t keep = heldLength_;
      while (keep > 0 && !IsPad(held_[keep - 1])) --keep;
      if (keep > 0) {
        --keep;
        shown_.insert(shown_.end(), held_, held_ + keep);
        std::memmove(held_, held_ + keep, heldLength_ - keep);
        heldLength_ -= keep;
      }
      flowControlBytes_ = flowSinceLastPad_;
      flowSinceLastPad_ = 0;
      Hold(byte);
      return SessionStartKind::kNone;
    }
    fits = c == ZDLE;
  } else if (matched_ == 3) {
    fits = c == ZHEX;
  } else if (matched_ < kAfterDigits) {
    int value = HexDigitValue(c);
    fits = value >= 0;
    if (fits) {
      uint8_t& target = digits_[(matched_ - kFirstDigit) / 2];
      target = static_cast<uint8_t>(matched_ % 2 == 0 ? value << 4 : target | value);
    }
    if (fits && matched_ + 1 == kAfterDigits) {
      uint16_t crc = 0;
      for (uint8_t b : digits_) crc = UpdateCrc16(b, crc);
      fits = crc == 0 && (digits_[0] == ZRQINIT || digits_[0] == ZRINIT);
    }
  } else {
    if (c == 0x0D)
      return digits_[0] == ZRQINIT ? SessionStartKind::kFarSends : SessionStartKind::kFarReceives;
    fits = false;
  }

  if (fits) {
    Hold(byte);
    if (matched_ < 2) flowSinceLastPad_ = 0;
    ++matched_;
    return SessionStartKind::kNone;
  }
  // Not a header: what was held is ordinary output, and this byte may
  // start the next candidate.
  ReleaseHeld();
  matched_ = 0;
  flowControlBytes_ = 0;
  flowSinceLastPad_ = 0;
  if (IsPad(byte)) {
    Hold(byte);
    matched_ = 1;
  } else {
    shown_.push_back(byte);
  }
  return SessionStartKind::kNone;
}

void SessionStartDetector::Hold(uint8_t byte) { held_[heldLength_++] = byte; }

void SessionStartDetector::ReleaseHeld() {
  shown_.insert(shown_.end(), held_, held_ + heldLength_);
  heldLength_ = 0;
}

void SessionStartDetector::Reset() {
  matched_ = 0;
  flowControlBytes_ = 0;
  flowSinceLastPad_ = 0;
  heldLength_ = 0;
}

}  // namespace quorlink
