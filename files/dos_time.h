// Unix seconds in octal text and the packed DOS date and time.
#pragma once

#include <time.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace quorlink {

struct CivilDate {
  int year, month, day;
};

int32_t JulianDayNumber(int year, int month, int day);
CivilDate CalendarDate(int32_t julianDay);
std::string DosTimeToUnixOctal(uint32_t dosTime);
uint32_t UnixOctalToDosTime(std::string_view text);

// Packs a date and time of day; a moment before 1980 packs as 1980-01-01
// 00:00:00, odd seconds round down.
uint32_t PackDosTime(int year, int month, int day, int hour, int minute, int second);

// Between the file system's clock and the packed form, which holds local time.
// Moments the packed form cannot hold come out as its first or last second.
uint32_t DosTimeFromUnixSeconds(time_t when);
time_t UnixSecondsFromDosTime(uint32_t dosTime);

}  // namespace quorlink
