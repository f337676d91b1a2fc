/*
 * Keeps early keys from answering a box by alternating between emptying the keyboard and polling
 * it until the quiet time has run out. Only the first call to Next does this; later ones go
 * straight to WaitForKey. Times and waits come from the console's clock, or the system clock if it
 * has none.
 */
#include "display/box_keys.h"

#include <poll.h>

namespace quorlink {

namespace {

// A keyboard whose terminal went away stays "waiting" for ever.
constexpr int kMostDroppedAtOnce = 4096;

Clock& ClockOf(Console& c) { return c.clock != nullptr ? *c.clock : SystemClock(); }

}  // namespace

bool IsStopRequest(int key) { return key == kKeyEsc && StopOrLeavePending(); }

BoxKeys::Waiting BoxKeys::DropWaiting() {
  Keyboard* keyboard = console_.keyboard;
  Waiting found = Waiting::kNothing;
  for (int i = 0; keyboard != nullptr && i < kMostDroppedAtOnce && keyboard->KeyWaiting(); ++i) {
    if (IsStopRequest(keyboard->ReadKey())) return Waiting::kStopRequest;
    WriteChar(console_.screen, 7);  // the bell: that key did nothing
    found = Waiting::kDropped;
  }
  if (found == Waiting::kDropped) PresentScreen(console_, true);
  return found;
}

int BoxKeys::Next() {
  Console& c = console_;
  if (!settled_) {
    settled_ = true;
    PresentScreen(c, true);
    Clock& clock = ClockOf(c);
    int64_t settledAt = clock.NowMs() + kBoxSettleMs;
    for (;;) {
      // Keys are dropped before the time is checked, so one arriving right on the limit still
      // counts as early: with the box up at 1000 ms, a key at 1300 moves the end to 1600.
      Waiting waiting = DropWaiting();
      if (waiting == Waiting::kStopRequest) return kKeyEsc;
      if (waiting == Waiting::kDropped) settledAt = clock.NowMs() + kBoxSettleMs;
      int64_t left = settledAt - clock.NowMs();
      if (left <= 0) break;
      int keyFds[2];
      int count = c.keyboard != nullptr ? c.keyboard->PollFds(keyFds) : 0;
      pollfd fds[2];
      for (int i = 0; i < count; ++i) fds[i] = {keyFds[i], POLLIN, 0};
      clock.Poll(fds, count, static_cast<int>(left));
    }
  }
  return WaitForKey(c);
}

}  // namespace quorlink
