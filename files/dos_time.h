// Unix seconds in octal text and the packed DOS date and time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorlink {

struct CivilDate { int year, month, day; };

int32_t JulianDayNumber(int year, int month, int day);
CivilDate CalendarDate(int32_t julianDay);
std::string DosTimeToUnixOctal(uint32_t dosTime);
uint32_t UnixOctalToDosTime(std::string_view text);

}  // namespace quorlink
