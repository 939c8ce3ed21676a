// Calendar arithmetic of the system's date-time: days since 30 December 1899.
#include <cmath>
#include <cstdint>

#include "platform/Clock.h"

namespace platform {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, so January and February belong to the year before. Example:
  // 1970-01-01 gives era 4, year-of-era 369, day-of-year 306 and the result 0.
  y -= m <= 2 ? 1 : 0;
  // Floor division into 400-year eras, also for negative years.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * ((m + 9) % 12) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int* y, int* m, int* d) {
  // Inverse of DaysFromCivil: 0 gives 1970-01-01.
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(yoe + era * 400 + (*m <= 2 ? 1 : 0));
}

constexpr int64_t kDaysFrom1899To1970 = 25569;

}  // namespace

double DateTimeFromLocal(const LocalTime& lt) {
  // Example: 1970-01-01 12:00 gives 0 + 25569 days plus 0.5, that is 25569.5.
  double days = static_cast<double>(DaysFromCivil(lt.year, lt.month, lt.day) + kDaysFrom1899To1970);
  double ms = ((lt.hour * 60.0 + lt.minute) * 60.0 + lt.second) * 1000.0 + lt.millisecond;
  // Before the epoch the fraction still counts forward from midnight, as the system stores it.
  return days >= 0 ? days + ms / 86400000.0 : days - ms / 86400000.0;
}

LocalTime LocalFromDateTime(double date_time) {
  LocalTime lt;
  double whole = std::trunc(date_time);
  // The fraction is taken unsigned because before the epoch it counts forward from midnight: -1.25
  // gives 29 December 1899 at 06:00.
  int64_t ms = std::llround(std::fabs(date_time - whole) * 86400000.0);
  int64_t days = static_cast<int64_t>(whole);
  // Rounding can reach a full day when the fraction is just below 1; that carries one day away
  // from zero.
  if (ms >= 86400000) {
    ms -= 86400000;
    days += date_time >= 0 ? 1 : -1;
  }
  CivilFromDays(days - kDaysFrom1899To1970, &lt.year, &lt.month, &lt.day);
  lt.hour = static_cast<int>(ms / 3600000);
  lt.minute = static_cast<int>(ms / 60000 % 60);
  lt.second = static_cast<int>(ms / 1000 % 60);
  lt.millisecond = static_cast<int>(ms % 1000);
  return lt;
}

}  // namespace platform
