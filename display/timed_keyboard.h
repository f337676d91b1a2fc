// For the boxes' tests: keys pressed at given times on a fake clock. A key
// is waiting once its time has come; reading one waits for it (the clock
// moves on to its time), and so does a wait on the clock that the key
// would end. Once the script is used up, reading gives whenUsedUp a
// second later, so that a box that asks for more keys than the test
// expects cannot hang it.
#pragma once

#include <cstdint>
#include <deque>
#include <string_view>
#include <utility>

#include "platform/clock.h"
#include "platform/keyboard.h"

namespace quorlink {

class TimedKeyboard;

// A wait on this clock ends when the keyboard's next key is pressed.
class KeyClock : public FakeClock {
 public:
  int Poll(pollfd* fds, int count, int timeoutMs) override;
  const TimedKeyboard* keyboard = nullptr;
};

class TimedKeyboard : public Keyboard {
 public:
  explicit TimedKeyboard(KeyClock& clock) : clock_(clock) { clock.keyboard = this; }
  ~TimedKeyboard() override { clock_.keyboard = nullptr; }
  // The time of the next key, or -1.
  int64_t NextKeyMs() const { return keys_.empty() ? -1 : keys_.front().ms; }

  void PressAt(int64_t ms, int key) { keys_.push_back({ms, key}); }
  // One key every gapMs, the first at ms.
  void TypeAt(int64_t ms, std::string_view text, int gapMs) {
    for (unsigned char c : text) PressAt(std::exchange(ms, ms + gapMs), c);
  }

  bool Present() const override { return true; }
  bool KeyWaiting() override { return !keys_.empty() && keys_.front().ms <= clock_.NowMs(); }
  int ReadKey() override {
    if (keys_.empty()) {
      clock_.Advance(1000);
      ++readsPastTheEnd;
      return whenUsedUp;
    }
    Timed next = keys_.front();
    keys_.pop_front();
    clock_.Advance(next.ms - clock_.NowMs());
    return next.key;
  }
  int PollFds(int[2]) const override { return 0; }

  int whenUsedUp = kKeyEsc;
  int readsPastTheEnd = 0;

 private:
  struct Timed {
    int64_t ms;
    int key;
  };
  KeyClock& clock_;
  std::deque<Timed> keys_;
};

inline int KeyClock::Poll(pollfd* fds, int count, int timeoutMs) {
  const int64_t next = keyboard != nullptr ? keyboard->NextKeyMs() : -1;
  if (next >= 0 && next < NowMs() + timeoutMs) {
    Advance(next - NowMs());
    return 0;
  }
  return FakeClock::Poll(fds, count, timeoutMs);
}

}  // namespace quorlink
