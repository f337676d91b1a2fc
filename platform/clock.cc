#include "platform/clock.h"

#include <time.h>

#include <cerrno>

namespace quorlink {

namespace {

class RealClock : public Clock {
 public:
  int64_t NowMs() override { return MonotonicUs() / 1000; }

  LocalDateTime Local() override {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t;
    localtime_r(&ts.tv_sec, &t);
    return {t.tm_year + 1900,
            t.tm_mon + 1,
            t.tm_mday,
            t.tm_hour,
            t.tm_min,
            t.tm_sec,
            static_cast<int>(ts.tv_nsec / 10000000)};
  }

  void Wait(int ms) override {
    if (ms <= 0) return;
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }

  // A signal ends poll early with EINTR; the stop signals also make their
  // pipe readable, so polling again for the rest of the time sees them.
  int Poll(pollfd* fds, int count, int timeoutMs) override {
    int64_t deadline = NowMs() + (timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
      int left = static_cast<int>(deadline - NowMs());
      int ready = poll(fds, count, left < 0 ? 0 : left);
      if (ready >= 0 || errno != EINTR) return ready;
    }
  }
};

}  // namespace

int64_t MonotonicUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1'000'000LL + ts.tv_nsec / 1000;
}

Clock& SystemClock() {
  static RealClock clock;
  return clock;
}

FakeClock::FakeClock(LocalDateTime start) : start_(start) {}

LocalDateTime FakeClock::Local() {
  int64_t ms = nowMs_ + start_.hundredths * 10LL +
               1000LL * (start_.second + 60LL * (start_.minute + 60LL * start_.hour));
  int64_t days = ms / 86400000;
  ms %= 86400000;
  // Whole days move the date on through a calendar conversion of mktime.
  tm t{};
  t.tm_year = start_.year - 1900;
  t.tm_mon = start_.month - 1;
  t.tm_mday = start_.day + static_cast<int>(days);
  t.tm_hour = 12;
  time_t when = timegm(&t);
  gmtime_r(&when, &t);
  return {t.tm_year + 1900,
          t.tm_mon + 1,
          t.tm_mday,
          static_cast<int>(ms / 3600000),
          static_cast<int>(ms / 60000 % 60),
          static_cast<int>(ms / 1000 % 60),
          static_cast<int>(ms / 10 % 100)};
}

int FakeClock::Poll(pollfd* fds, int count, int timeoutMs) {
  int ready = count > 0 ? poll(fds, count, 0) : 0;
  if (ready == 0) Advance(timeoutMs);
  return ready;
}

int32_t TickCount(Clock& clock) {
  LocalDateTime now = clock.Local();
  int64_t hundredths = ((now.hour * 60LL + now.minute) * 60 + now.second) * 100 + now.hundredths;
  // The PC timer runs at 1193180 / 65536 ticks a second.
  return static_cast<int32_t>(hundredths * 1193180 / 6553600);
}

}  // namespace quorlink
