/*
 * Checks calendar ranges itself and leaves the conversion between day count and local calendar
 * parts to the platform. Every accessor and formatter decodes first and falls back to 0, an empty
 * text or false when decoding fails.
 */
#include "common/UDateTime.h"

#include <cmath>
#include <cstdio>

#include "platform/Clock.h"

namespace {

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The range of years 1 to 9999 in days since 30 December 1899.
constexpr double kMinDateTime = -693594.0;
constexpr double kMaxDateTime = 2958466.0;

}  // namespace

bool TryEncodeDateTime(const DateTimeParts& p, TDateTime* out) {
  // Each field is range checked, the day against its month, so the platform only receives valid
  // local times.
  if (p.year < 1 || p.year > 9999 || p.month < 1 || p.month > 12 || p.day < 1 ||
      p.day > DaysInMonth(p.year, p.month) || p.hour < 0 || p.hour > 23 || p.minute < 0 ||
      p.minute > 59 || p.second < 0 || p.second > 59 || p.millisecond < 0 || p.millisecond > 999) {
    return false;
  }
  platform::LocalTime lt{p.year, p.month, p.day, p.hour, p.minute, p.second, p.millisecond};
  *out = platform::DateTimeFromLocal(lt);
  return true;
}

bool TryDecodeDateTime(TDateTime value, DateTimeParts* out) {
  if (!std::isfinite(value) || value <= kMinDateTime || value >= kMaxDateTime) return false;
  platform::LocalTime lt = platform::LocalFromDateTime(value);
  // The test above is on the raw number; the year is checked again on the converted parts.
  if (lt.year < 1 || lt.year > 9999) return false;
  *out = DateTimeParts{lt.year, lt.month, lt.day, lt.hour, lt.minute, lt.second, lt.millisecond};
  return true;
}

int YearOf(TDateTime value) {
  DateTimeParts p;
  return TryDecodeDateTime(value, &p) ? p.year : 0;
}

int MonthOf(TDateTime value) {
  DateTimeParts p;
  return TryDecodeDateTime(value, &p) ? p.month : 0;
}

int DayOfTheWeek(TDateTime value) {
  DateTimeParts p;
  if (!TryDecodeDateTime(value, &p)) return 0;
  // 30 December 1899 (day 0) was a Saturday.
  int64_t days = static_cast<int64_t>(std::trunc(value));
  // The C++ remainder keeps the sign, hence the second + 7: day 0 gives 5, so 6 (Saturday); day 2
  // gives 0, so Monday 1; day -1 gives 4, so Friday 5.
  int64_t w = ((days + 5) % 7 + 7) % 7;  // Monday 0
  return static_cast<int>(w) + 1;
}

int64_t MinuteOf(TDateTime value) {
  // Truncates toward zero: 0.5 gives 720, and -0.001 (-1.44 minutes) gives -1.
  const double minutes = std::trunc(value * 1440.0);
  // No number, or beyond what 64 bits hold (2^63 is exact as a double): 0.
  if (!(std::fabs(minutes) < 9223372036854775808.0)) return 0;
  return static_cast<int64_t>(minutes);
}

std::string FormatDateTimeText(TDateTime value) {
  DateTimeParts p;
  if (!TryDecodeDateTime(value, &p)) return {};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %02d:%02d:%02d", p.day, p.month, p.year, p.hour,
                p.minute, p.second);
  return buf;
}

bool FormatStamp(TDateTime value, std::string* out) {
  DateTimeParts p;
  if (!TryDecodeDateTime(value, &p)) return false;
  char buf[32];
  // Twelve digits, day first and without seconds; decoding bounds the year to four digits, so the
  // buffer suffices.
  std::snprintf(buf, sizeof buf, "%02d%02d%04d%02d%02d", p.day, p.month, p.year, p.hour, p.minute);
  *out = buf;
  return true;
}

TDateTime DateTimeFromUnix(int64_t unix_sec, int32_t nsec) {
  platform::LocalTime lt;
  if (!platform::ToLocalTime(unix_sec, nsec, &lt)) return 0;
  return platform::DateTimeFromLocal(lt);
}
