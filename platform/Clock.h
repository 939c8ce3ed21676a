// Time sources: the wall clock as the system's date-time, a wrapping millisecond
// tick counter and sleep. Components take a Clock& so tests can substitute
// FakeClock (platform/FakeClock.h). Nothing here throws.
#pragma once

#include <cstdint>
#include <ctime>

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Now as the system's date-time: days since 30 December 1899, local time.
  virtual double Now() const = 0;
  // Milliseconds since an arbitrary start; wraps at 2^32.
  virtual uint32_t Ticks() const = 0;
  virtual void Sleep(uint32_t ms) = 0;
};

// The operating system's clock. Thread-safe; lives for the whole process.
Clock& SystemClock();

// Local calendar time of a moment given in seconds (and nanoseconds) since 1970 UTC.
// Answers false when the moment cannot be represented.
struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};
bool ToLocalTime(int64_t unix_sec, int32_t nsec, LocalTime* out);

// Seconds since 1970 UTC of a local calendar time; -1 when it does not exist.
int64_t FromLocalTime(const LocalTime& local);

// Calendar arithmetic of the system's date-time (no OS call; shared by every backend).
// DateTimeFromLocal does not validate; LocalFromDateTime rounds to the millisecond.
double DateTimeFromLocal(const LocalTime& local);
LocalTime LocalFromDateTime(double date_time);

}  // namespace platform
