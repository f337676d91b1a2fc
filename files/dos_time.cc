#include "files/dos_time.h"

#include <algorithm>

namespace quorlink {

namespace {

constexpr int32_t kUnixEpochDay = 2440588;  // 1970-01-01
constexpr uint32_t kSecondsPerDay = 86400;

// The day counts below are kept in 32 bits and wrap like the packed
// header fields they come from; unsigned arithmetic keeps the wrap defined.
int32_t Wrap(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

struct DosFields {
  int year, month, day, hour, minute, second;
};

DosFields Unpack(uint32_t dosTime) {
  uint32_t date = dosTime >> 16, time = dosTime & 0xFFFF;
  return {static_cast<int>(date >> 9) + 1980,   static_cast<int>((date >> 5) & 0x0F),
          static_cast<int>(date & 0x1F),        static_cast<int>(time >> 11),
          static_cast<int>((time >> 5) & 0x3F), static_cast<int>(time & 0x1F) * 2};
}

}  // namespace

int32_t JulianDayNumber(int year, int month, int day) {
  if (month <= 2) {
    month += 12;
    year -= 1;
  }
  month -= 3;
  int32_t century = year / 100, yearInCentury = year % 100;
  return Wrap(int64_t{146097} * century / 4 + int64_t{1461} * yearInCentury / 4 +
              (153 * month + 2) / 5 + day + 1721119);
}

CivilDate CalendarDate(int32_t julianDay) {
  int32_t j = Wrap(4 * (int64_t{julianDay} - 1721119) - 1);
  int32_t century = j / 146097;
  int32_t d = 4 * ((j % 146097) / 4) + 3;
  int32_t yearInCentury = d / 1461;
  int32_t e = 5 * (((d % 1461) + 4) / 4) - 3;
  int32_t month = e / 153;
  int32_t day = ((e % 153) + 5) / 5;
  if (month >= 10) {
    yearInCentury += 1;
    month -= 12;
  }
  month += 3;
  return {100 * century + yearInCentury, month, day};
}

std::string DosTimeToUnixOctal(uint32_t dosTime) {
  DosFields f = Unpack(dosTime);
  int64_t days = int64_t{JulianDayNumber(f.year, f.month, f.day)} - kUnixEpochDay;
  uint32_t seconds =
      static_cast<uint32_t>(days * kSecondsPerDay + f.hour * 3600 + f.minute * 60 + f.second);
  // Built from the right; 32 bits take at most 11 octal digits.
  char digits[16];
  char* p = digits + sizeof digits;
  while (seconds != 0) {
    *--p = static_cast<char>('0' + (seconds & 7));
    seconds >>= 3;
  }
  *--p = '0';
  return std::string(p, digits + sizeof digits);
}

uint32_t UnixOctalToDosTime(std::string_view text) {
  // Read unsigned so that moments from 2038 to 2106 keep their date; the
  // characters are not checked, the caller hands in digits only.
  uint32_t value = 0;
  for (char c : text) value = value * 8 + static_cast<uint32_t>(static_cast<uint8_t>(c) - '0');
  CivilDate date = CalendarDate(static_cast<int32_t>(value / kSecondsPerDay + kUnixEpochDay));
  uint32_t rest = value % kSecondsPerDay;
  return PackDosTime(date.year, date.month, date.day, static_cast<int>(rest / 3600),
                     static_cast<int>(rest % 3600 / 60), static_cast<int>(rest % 60));
}

uint32_t PackDosTime(int year, int month, int day, int hour, int minute, int second) {
  if (year < 1980) return PackDosTime(1980, 1, 1, 0, 0, 0);
  uint16_t date = static_cast<uint16_t>((year - 1980) * 512 + month * 32 + day);
  uint16_t time = static_cast<uint16_t>(hour * 2048 + minute * 32 + second / 2);
  return uint32_t{date} << 16 | time;
}

uint32_t DosTimeFromUnixSeconds(time_t when) {
  tm t{};
  if (localtime_r(&when, &t) == nullptr) return PackDosTime(1980, 1, 1, 0, 0, 0);
  int year = t.tm_year + 1900;
  if (year > 2107) return PackDosTime(2107, 12, 31, 23, 59, 58);
  return PackDosTime(year, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                     std::min(t.tm_sec, 59));  // a leap second stays in its minute
}

time_t UnixSecondsFromDosTime(uint32_t dosTime) {
  DosFields f = Unpack(dosTime);
  tm t{};
  t.tm_year = f.year - 1900;
  t.tm_mon = f.month - 1;
  t.tm_mday = f.day;
  t.tm_hour = f.hour;
  t.tm_min = f.minute;
  t.tm_sec = f.second;
  t.tm_isdst = -1;  // whatever daylight saving the local zone had on that day
  return mktime(&t);
}

}  // namespace quorlink
