#include "files/dos_time.h"

#include <gtest/gtest.h>

#include "files/files_test_support.h"

namespace quorlink {
namespace {

TEST(JulianDay, KnownDaysAndInverse) {
  EXPECT_EQ(JulianDayNumber(1970, 1, 1), 2440588);
  EXPECT_EQ(JulianDayNumber(2000, 3, 1) - JulianDayNumber(2000, 2, 28), 2);  // leap day
  EXPECT_EQ(JulianDayNumber(1900, 3, 1) - JulianDayNumber(1900, 2, 28), 1);  // no leap day
  // Every day from 1900 to 2200 comes back as itself.
  for (int32_t day = JulianDayNumber(1900, 1, 1); day <= JulianDayNumber(2200, 12, 31); ++day) {
    CivilDate d = CalendarDate(day);
    ASSERT_EQ(JulianDayNumber(d.year, d.month, d.day), day);
  }
  CivilDate leap = CalendarDate(JulianDayNumber(2000, 2, 29));
  EXPECT_EQ(leap.year, 2000);
  EXPECT_EQ(leap.month, 2);
  EXPECT_EQ(leap.day, 29);
}

struct TimeCase {
  int year, month, day, hour, minute, second;
  const char* text;
};

TEST(DosTime, KnownMomentsBothWays) {
  const TimeCase cases[] = {
      {1980, 1, 1, 0, 0, 0, "02263523000"},
      {1994, 3, 1, 10, 20, 30, "05534613356"},
      {1994, 3, 1, 20, 0, 0, "05534717300"},
      {2038, 1, 19, 3, 14, 8, "020000000000"},  // 2^31 seconds
      {2106, 2, 7, 6, 28, 14, "037777777776"},  // the last even second of 32 bits
  };
  for (const TimeCase& c : cases) {
    SCOPED_TRACE(c.text);
    uint32_t packed = PackDosTime(c.year, c.month, c.day, c.hour, c.minute, c.second);
    EXPECT_EQ(DosTimeToUnixOctal(packed), c.text);
    EXPECT_EQ(UnixOctalToDosTime(c.text), packed);
  }
}

TEST(DosTime, PackedLayout) {
  // 1994-03-01 10:20:30: year 14, month 3, day 1; 10 h, 20 min, 15 two-seconds.
  EXPECT_EQ(PackDosTime(1994, 3, 1, 10, 20, 30),
            (14u << 25 | 3u << 21 | 1u << 16) | (10u << 11 | 20u << 5 | 15u));
  EXPECT_EQ(PackDosTime(1994, 3, 1, 10, 20, 31), PackDosTime(1994, 3, 1, 10, 20, 30));
}

TEST(DosTime, TextsOutsideThePackedRange) {
  const uint32_t first = PackDosTime(1980, 1, 1, 0, 0, 0);
  EXPECT_EQ(first, 0x00210000u);
  // Before 1980 (the epoch itself, an empty text, 1979-12-31 23:59:59).
  EXPECT_EQ(UnixOctalToDosTime("0"), first);
  EXPECT_EQ(UnixOctalToDosTime(""), first);
  EXPECT_EQ(UnixOctalToDosTime("02263522777"), first);
  EXPECT_EQ(PackDosTime(1975, 6, 1, 12, 0, 0), first);
  // Odd seconds round down; the largest 32-bit count is 2106-02-07 06:28:15.
  EXPECT_EQ(UnixOctalToDosTime("037777777777"), PackDosTime(2106, 2, 7, 6, 28, 14));
  // The digits 8 and 9 are taken at their value, as the header field gives them.
  EXPECT_EQ(UnixOctalToDosTime("02263523008"), PackDosTime(1980, 1, 1, 0, 0, 8));
  EXPECT_EQ(UnixOctalToDosTime("02263523009"), PackDosTime(1980, 1, 1, 0, 0, 8));
}

TEST(DosTime, EveryStampSurvivesTheRoundTrip) {
  // Every day of the packed range up to the end of the 32-bit count, at
  // times that move through all hours, minutes and two-second steps.
  int step = 0;
  for (int32_t day = JulianDayNumber(1980, 1, 1); day <= JulianDayNumber(2106, 2, 6); ++day) {
    CivilDate d = CalendarDate(day);
    ++step;
    uint32_t packed = PackDosTime(d.year, d.month, d.day, step % 24, step * 7 % 60, step * 2 % 60);
    std::string text = DosTimeToUnixOctal(packed);
    ASSERT_EQ(text[0], '0');
    ASSERT_EQ(UnixOctalToDosTime(text), packed) << text;
  }
}

TEST(DosTime, StampsPast2106WrapAroundTheCount) {
  // 2107-01-01 is 4323283200 seconds, 28315904 past 2^32.
  EXPECT_EQ(DosTimeToUnixOctal(PackDosTime(2107, 1, 1, 0, 0, 0)), "0154010400");
}

// The local-time conversions, in a zone half an hour off a whole hour and
// with daylight saving, so that a missing or doubled offset shows.
constexpr const char* kOddZone = "QLK-5:30QLD-6:30,M3.5.0/2,M10.5.0/3";

TEST(LocalTime, FileSystemSecondsAndPackedLocalTime) {
  testing::ScopedTimeZone zone(kOddZone);
  using testing::UtcSeconds;
  // Winter: 5:30 ahead of UTC; summer: 6:30 ahead.
  EXPECT_EQ(DosTimeFromUnixSeconds(UtcSeconds(2010, 1, 15, 7, 4, 56)),
            PackDosTime(2010, 1, 15, 12, 34, 56));
  EXPECT_EQ(DosTimeFromUnixSeconds(UtcSeconds(2010, 6, 15, 6, 4, 56)),
            PackDosTime(2010, 6, 15, 12, 34, 56));
  EXPECT_EQ(UnixSecondsFromDosTime(PackDosTime(2010, 1, 15, 12, 34, 56)),
            UtcSeconds(2010, 1, 15, 7, 4, 56));
  EXPECT_EQ(UnixSecondsFromDosTime(PackDosTime(2010, 6, 15, 12, 34, 56)),
            UtcSeconds(2010, 6, 15, 6, 4, 56));
  // Outside what the packed form holds.
  EXPECT_EQ(DosTimeFromUnixSeconds(UtcSeconds(1975, 5, 5, 5, 5, 5)),
            PackDosTime(1980, 1, 1, 0, 0, 0));
  EXPECT_EQ(DosTimeFromUnixSeconds(UtcSeconds(2200, 1, 1, 0, 0, 0)),
            PackDosTime(2107, 12, 31, 23, 59, 58));
}

}  // namespace
}  // namespace quorlink
