// The system's date-time: a double of days since 30 December 1899, local time,
// the fraction being the time of day (1 minute = 1/1440). Conversions, the two
// text forms the system writes ("dd.mm.yyyy hh:nn:ss" and "ddmmyyyyhhnn") and
// the calendar parts the rules need. Nothing here throws unless stated.
#pragma once

#include <cstdint>
#include <string>

using TDateTime = double;

inline constexpr double kOneMinute = 1.0 / 1440.0;
inline constexpr double kOneSecond = 1.0 / 86400.0;

struct DateTimeParts {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

// Valid for years 1 to 9999 and times of day; false (and *out unchanged) otherwise.
bool TryEncodeDateTime(const DateTimeParts& parts, TDateTime* out);
// False when `value` lies outside the years 1 to 9999 or is no number.
bool TryDecodeDateTime(TDateTime value, DateTimeParts* out);

// Calendar parts; 0 for a value that cannot be decoded.
int YearOf(TDateTime value);
int MonthOf(TDateTime value);
// Monday 1 ... Sunday 7; 0 for a value that cannot be decoded.
int DayOfTheWeek(TDateTime value);
// Whole minutes: the integer part of value × 1440; 0 for no number or one beyond 64 bits.
int64_t MinuteOf(TDateTime value);

// "dd.mm.yyyy hh:nn:ss"; an empty text when the value cannot be decoded.
std::string FormatDateTimeText(TDateTime value);
// "ddmmyyyyhhnn"; false when the value cannot be decoded.
bool FormatStamp(TDateTime value, std::string* out);

// Local date-time of a moment in seconds (and nanoseconds) since 1970 UTC; 0 when
// it cannot be converted.
TDateTime DateTimeFromUnix(int64_t unix_sec, int32_t nsec);
