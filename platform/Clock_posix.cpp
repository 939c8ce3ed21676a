// POSIX backend of platform/Clock.h.
#include "platform/Clock.h"

#include <time.h>

#include <cerrno>

namespace platform {
namespace {

class PosixClock final : public Clock {
 public:
  // Wall-clock seconds go through the local time zone; if that conversion fails the answer is 0,
  // the epoch of the system's date-time itself.
  double Now() const override {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    LocalTime lt;
    if (!ToLocalTime(ts.tv_sec, static_cast<int32_t>(ts.tv_nsec), &lt)) return 0;
    return DateTimeFromLocal(lt);
  }

  uint32_t Ticks() const override {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Monotonic, so setting the clock does not move it; the cast keeps the low 32 bits, which is
    // the wrap at 2^32.
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
  }

  void Sleep(uint32_t ms) override {
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    // nanosleep writes the time still left into ts, so a signal interruption resumes the rest of
    // the sleep instead of starting over.
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }
};

}  // namespace

Clock& SystemClock() {
  static PosixClock clock;
  return clock;
}

bool ToLocalTime(int64_t unix_sec, int32_t nsec, LocalTime* out) {
  time_t t = static_cast<time_t>(unix_sec);
  struct tm tm;
  if (::localtime_r(&t, &tm) == nullptr) return false;
  out->year = tm.tm_year + 1900;
  out->month = tm.tm_mon + 1;
  out->day = tm.tm_mday;
  out->hour = tm.tm_hour;
  out->minute = tm.tm_min;
  // A leap second (60) is clamped to 59 so the value stays a valid calendar second.
  out->second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
  out->millisecond = nsec / 1000000;
  return true;
}

int64_t FromLocalTime(const LocalTime& local) {
  struct tm tm = {};
  tm.tm_year = local.year - 1900;
  tm.tm_mon = local.month - 1;
  tm.tm_mday = local.day;
  tm.tm_hour = local.hour;
  tm.tm_min = local.minute;
  tm.tm_sec = local.second;
  // Lets mktime decide whether daylight saving applies to this local time.
  tm.tm_isdst = -1;
  time_t t = ::mktime(&tm);
  return t == static_cast<time_t>(-1) ? -1 : static_cast<int64_t>(t);
}

}  // namespace platform
