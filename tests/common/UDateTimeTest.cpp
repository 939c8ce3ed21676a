/*
 * Tests the day-count date type, in which whole days count from 30 December 1899 and the fraction
 * is the time of day, so noon adds 0.5. Encoding rejects impossible dates and times, and decoding
 * gives back what was encoded across the years 1 to 9999. The formatters and calendar accessors
 * answer empty text, false or zero for values that are not times.
 */
#include "common/UDateTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// If the parts are invalid, the EXPECT fails the calling test and Make returns 0.
TDateTime Make(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  TDateTime t = 0;
  EXPECT_TRUE(TryEncodeDateTime({y, mo, d, h, mi, s, 0}, &t));
  return t;
}

TEST(DateTime, CountsDaysFromTheEpochOfTheSystem) {
  EXPECT_DOUBLE_EQ(Make(1899, 12, 30), 0.0);
  EXPECT_DOUBLE_EQ(Make(1900, 1, 1), 2.0);
  // 45358 whole days to 7 March 2024, plus 0.5 for noon.
  EXPECT_DOUBLE_EQ(Make(2024, 3, 7, 12, 0), 45358.5);
  // Before the epoch the fraction still counts as the time of day: day -1 at 6:00 (0.25) is -1.25,
  // not -0.75.
  EXPECT_DOUBLE_EQ(Make(1899, 12, 29, 6, 0), -1.25);
  TDateTime t;
  // 2023 is no leap year, and month 13 and hour 24 are out of range.
  EXPECT_FALSE(TryEncodeDateTime({2023, 2, 29, 0, 0, 0, 0}, &t));
  EXPECT_FALSE(TryEncodeDateTime({2024, 13, 1, 0, 0, 0, 0}, &t));
  EXPECT_FALSE(TryEncodeDateTime({2024, 1, 1, 24, 0, 0, 0}, &t));
  EXPECT_TRUE(TryEncodeDateTime({2024, 2, 29, 23, 59, 59, 999}, &t));
}

TEST(DateTime, DecodesWhatItEncodes) {
  for (TDateTime t : {Make(2026, 12, 14, 7, 58, 3), Make(1, 1, 1), Make(9999, 12, 31, 23, 59, 59),
                      Make(1899, 12, 29, 6, 0), Make(2000, 2, 29, 0, 0, 1)}) {
    DateTimeParts p;
    ASSERT_TRUE(TryDecodeDateTime(t, &p));
    TDateTime back;
    ASSERT_TRUE(TryEncodeDateTime(p, &back));
    // Compared with a tolerance because the time of day is a double fraction.
    EXPECT_NEAR(back, t, 1e-9);
  }
}

TEST(DateTime, FormatsTheSystemsTwoTextForms) {
  EXPECT_EQ(FormatDateTimeText(Make(2026, 3, 3, 17, 5, 9)), "03.03.2026 17:05:09");
  std::string stamp;
  ASSERT_TRUE(FormatStamp(Make(2024, 3, 7, 8, 5, 59), &stamp));
  // The stamp is ddmmyyyyhhmm. Seconds are dropped rather than rounded, so 08:05:59 stays 0805.
  EXPECT_EQ(stamp, "070320240805");
  // Values outside the calendar cannot be formatted.
  for (double bad : {1e10, -1e10, std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE(FormatStamp(bad, &stamp)) << bad;
    EXPECT_EQ(FormatDateTimeText(bad), "");
    EXPECT_EQ(YearOf(bad), 0);
  }
}

TEST(DateTime, CalendarParts) {
  EXPECT_EQ(YearOf(Make(2026, 5, 1)), 2026);
  EXPECT_EQ(MonthOf(Make(2026, 10, 31, 23, 59)), 10);
  // 15 December 2026 is a Tuesday; 30 December 1899 a Saturday.
  EXPECT_EQ(DayOfTheWeek(Make(2026, 12, 15, 10)), 2);
  // Days run from 1 for Monday to 7 for Sunday, and 20 December 2026 is a Sunday.
  EXPECT_EQ(DayOfTheWeek(Make(2026, 12, 20)), 7);
  EXPECT_EQ(DayOfTheWeek(0.0), 6);
  // All seconds within one minute map to the same minute number, and the next minute maps to a
  // different one.
  EXPECT_EQ(MinuteOf(Make(2026, 1, 1, 10, 30, 59)), MinuteOf(Make(2026, 1, 1, 10, 30, 0)));
  EXPECT_NE(MinuteOf(Make(2026, 1, 1, 10, 31)), MinuteOf(Make(2026, 1, 1, 10, 30, 59)));
}

TEST(DateTime, MinuteOfAValueThatIsNoTimeIsZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (double value : {nan, inf, -inf, 1e300, -1e300}) {
    EXPECT_EQ(MinuteOf(value), 0) << value;
  }
  // -1.0 is one day before the epoch and gives -1440 minutes, so negative values are not clamped
  // to zero.
  EXPECT_EQ(MinuteOf(-1.0), -1440);
}

}  // namespace
