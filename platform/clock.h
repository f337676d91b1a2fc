// Time for the whole program: monotonic milliseconds for waits and
// time-outs, the local date and time of day, and the PC's tick count.
// Tests substitute a fake clock so that long time-outs pass at once.
#pragma once

#include <poll.h>

#include <cstdint>

namespace quorlink {

struct LocalDateTime {
  int year, month, day;  // month 1-12, day 1-31
  int hour, minute, second, hundredths;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t NowMs() = 0;        // monotonic
  virtual LocalDateTime Local() = 0;  // wall clock, local time
  virtual void Wait(int ms) = 0;      // 0 returns at once
  // poll(2) over fds for at most timeoutMs; a fake clock looks without
  // blocking and lets the time pass instead when nothing is ready.
  virtual int Poll(pollfd* fds, int count, int timeoutMs) = 0;
};

Clock& SystemClock();

// The system's monotonic time in microseconds, for what needs finer steps
// than a clock's milliseconds (the pacing of a line); SystemClock's NowMs
// reads the same time.
int64_t MonotonicUs();

// A clock whose time moves only when the program waits on it.
class FakeClock : public Clock {
 public:
  explicit FakeClock(LocalDateTime start = {2026, 12, 22, 10, 0, 0, 0});
  int64_t NowMs() override { return nowMs_; }
  LocalDateTime Local() override;
  void Wait(int ms) override { Advance(ms); }
  int Poll(pollfd* fds, int count, int timeoutMs) override;
  void Advance(int64_t ms) {
    if (ms > 0) nowMs_ += ms;
  }
  int64_t totalWaitedMs() const { return nowMs_; }

 private:
  LocalDateTime start_;
  int64_t nowMs_ = 0;
};

// About 18.2 ticks a second since local midnight, wrapping there.
int32_t TickCount(Clock& clock);

}  // namespace quorlink
