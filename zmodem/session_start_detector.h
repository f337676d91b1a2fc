// Watches the bytes that a terminal shows for the start of a ZMODEM
// session: a hex ZRQINIT (the far side runs a sender) or a hex ZRINIT (the
// far side runs a receiver), complete and with a good check. Everything
// else passes through to be shown. Bytes that might begin such a header are
// held back until it is clear what they are, so that a header is never
// shown; they are released when the candidate fails, or by Flush once the
// line has been idle for a moment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quorlink {

enum class SessionStartKind {
  kNone,
  kFarSends,     // a ZRQINIT: answer with a receiver
  kFarReceives,  // a ZRINIT: answer with a sender
};

struct DetectorOutput {
  // Bytes to show now; valid until the next call of Feed or Flush.
  std::span<const uint8_t> show;
  SessionStartKind start = SessionStartKind::kNone;
  // With a start: the bytes of the block behind the header (its CR, LF and
  // XON taken off when they were in the same block). They belong to the
  // session. A view into the block given to Feed.
  std::span<const uint8_t> session;
};

// How long the caller lets held-back bytes wait for more before it calls
// Flush.
constexpr int kSessionStartHoldMs = 50;

class SessionStartDetector {
 public:
  // One block of bytes from the far side, in order. After a start the
  // detector is ready for the next block as if new.
  DetectorOutput Feed(std::span<const uint8_t> block);

  // Releases the held-back bytes for showing. A header that goes on after
  // the pause is still recognised (its first bytes have been shown then).
  std::span<const uint8_t> Flush();

  // True while bytes are held back: the caller should call Flush when no
  // more bytes come within kSessionStartHoldMs.
  bool holding() const { return heldLength_ > 0; }

 private:
  // Returns the kind when the byte completes a header.
  SessionStartKind Step(uint8_t byte);
  void Hold(uint8_t byte);
  void ReleaseHeld();
  void Reset();

  // Header bytes matched so far: 0 and 1 the pads, 2 ZDLE, 3 the kind
  // letter, 4 to 17 the hex digits, 18 the CR.
  int matched_ = 0;
  uint8_t digits_[7] = {};  // type, four header bytes, check
  static constexpr int kFlowControlMax = 8;
  int flowControlBytes_ = 0;  // XON and XOFF inside the candidate
  int flowSinceLastPad_ = 0;  // of those, the ones behind its newest pad
  // The bytes of the candidate that have not been shown yet (Flush shows
  // them early): two pads, ZDLE, the letter, the digits and XON or XOFF.
  static constexpr size_t kHeldMax = 4 + 14 + kFlowControlMax;
  uint8_t held_[kHeldMax] = {};
  size_t heldLength_ = 0;
  std::vector<uint8_t> shown_;
};

}  // namespace quorlink
