/*
 * Checks the tick count and the passing of time on a FakeClock, which needs no real waiting, and
 * then polls a real pipe through the system clock.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace quorlink {
namespace {

TEST(ClockTest, TickCountRunsAtThePcRateFromLocalMidnight) {
  struct Case {
    LocalDateTime at;
    int32_t ticks;
  };
  // Fractions of a tick are cut off, not rounded: one second is 18.2 ticks and counts as 18.
  const Case cases[] = {
      {{2026, 1, 1, 0, 0, 0, 0}, 0},
      {{2026, 1, 1, 0, 0, 1, 0}, 18},     // 18.2 ticks a second
      {{2026, 1, 1, 1, 0, 0, 0}, 65543},  // 0x10007 ticks an hour
      {{2026, 1, 1, 12, 0, 0, 0}, 786520},
      {{2026, 1, 1, 23, 59, 59, 99}, 1573039},  // the last tick of the day
  };
  for (const Case& c : cases) {
    FakeClock clock(c.at);
    EXPECT_EQ(TickCount(clock), c.ticks) << c.at.hour << ":" << c.at.minute;
  }
}

TEST(ClockTest, FakeTimeCrossesMidnightIntoTheNextDay) {
  FakeClock clock({2026, 12, 31, 23, 59, 59, 0});
  // 23:59:59.00 and 1500 ms make 0:00:00.50 on the next day, which here is also a new month and
  // year. Half a second is 9.1 ticks, hence 9 below.
  clock.Wait(1500);
  LocalDateTime t = clock.Local();
  EXPECT_EQ(t.year, 2027);
  EXPECT_EQ(t.month, 1);
  EXPECT_EQ(t.day, 1);
  EXPECT_EQ(t.second, 0);
  EXPECT_EQ(t.hundredths, 50);
  EXPECT_EQ(TickCount(clock), 9);  // the count starts again at midnight
}

TEST(ClockTest, FakePollLetsTimePassOnlyWhenNothingIsReady) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FakeClock clock;
  pollfd p{fds[0], POLLIN, 0};
  EXPECT_EQ(clock.Poll(&p, 1, 30000), 0);
  EXPECT_EQ(clock.NowMs(), 30000);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  // The byte is still in the pipe, so the call returns at once and the clock stays at 30000.
  EXPECT_EQ(clock.Poll(&p, 1, 30000), 1);
  EXPECT_EQ(clock.NowMs(), 30000);
  close(fds[0]);
  close(fds[1]);
}

TEST(ClockTest, SystemPollWaitsForReadyInput) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  pollfd p{fds[0], POLLIN, 0};
  EXPECT_EQ(SystemClock().Poll(&p, 1, 5000), 1);
  EXPECT_TRUE(p.revents & POLLIN);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace quorlink
