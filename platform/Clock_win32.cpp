// Win32 backend of platform/Clock.h: the local system time, GetTickCount's
// wrapping milliseconds and the time zone of the system.
#include "platform/Clock.h"

#include <windows.h>

namespace platform {
namespace {

constexpr int64_t kFileTimeTo1970 = 116444736000000000LL;  // 100 ns steps from 1601 to 1970

class Win32Clock final : public Clock {
 public:
  // Takes the local calendar time directly, milliseconds included, so no time-zone conversion
  // happens here.
  double Now() const override {
    SYSTEMTIME st;
    ::GetLocalTime(&st);
    LocalTime lt;
    lt.year = st.wYear;
    lt.month = st.wMonth;
    lt.day = st.wDay;
    lt.hour = st.wHour;
    lt.minute = st.wMinute;
    lt.second = st.wSecond;
    lt.millisecond = st.wMilliseconds;
    return DateTimeFromLocal(lt);
  }

  // GetTickCount counts milliseconds in 32 bits and so wraps on its own.
  uint32_t Ticks() const override { return ::GetTickCount(); }

  void Sleep(uint32_t ms) override { ::Sleep(ms); }
};

}  // namespace

Clock& SystemClock() {
  static Win32Clock clock;
  return clock;
}

bool ToLocalTime(int64_t unix_sec, int32_t nsec, LocalTime* out) {
  if (unix_sec < -11644473600LL) return false;  // before 1601
  // Seconds become 100 ns steps counted from 1601, the unit of FILETIME, which is then split into
  // its two 32-bit halves.
  const int64_t t = unix_sec * 10000000 + kFileTimeTo1970;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(t & 0xFFFFFFFF);
  ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
  SYSTEMTIME utc, local;
  // A null time zone means the one currently set on the system.
  if (!::FileTimeToSystemTime(&ft, &utc) || !::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
    return false;
  }
  out->year = local.wYear;
  out->month = local.wMonth;
  out->day = local.wDay;
  out->hour = local.wHour;
  out->minute = local.wMinute;
  out->second = local.wSecond;
  // The sub-second part comes from nsec, since the converted FILETIME holds whole seconds only.
  out->millisecond = nsec / 1000000;
  return true;
}

int64_t FromLocalTime(const LocalTime& local) {
  SYSTEMTIME st = {};
  st.wYear = static_cast<WORD>(local.year);
  st.wMonth = static_cast<WORD>(local.month);
  st.wDay = static_cast<WORD>(local.day);
  st.wHour = static_cast<WORD>(local.hour);
  st.wMinute = static_cast<WORD>(local.minute);
  st.wSecond = static_cast<WORD>(local.second);
  SYSTEMTIME utc;
  FILETIME ft;
  // Years outside 1601 to 30827 answer -1 before any conversion, as does a local time the
  // conversions reject.
  if (local.year < 1601 || local.year > 30827 || !::TzSpecificLocalTimeToSystemTime(nullptr, &st, &utc) ||
      !::SystemTimeToFileTime(&utc, &ft)) {
    return -1;
  }
  const int64_t t = static_cast<int64_t>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime;
  // Back from 100 ns steps since 1601 to whole seconds since 1970; integer division drops any
  // fraction.
  return (t - kFileTimeTo1970) / 10000000;
}

}  // namespace platform
