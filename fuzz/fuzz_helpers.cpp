// The general helpers' parsers of setting values: delimited fields read as text,
// flag, integer, float and time span; integers; time spans; and the date-time
// conversions a value from a file meets (any 8 bytes as the system's date-time,
// any calendar parts). The first input byte chooses the field number and the
// separator, the next eight are the date-time, the rest is the text.
// Property: an integer that parses prints back to the same number, and a
// date-time that decodes encodes again.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/UDateTime.h"
#include "common/UErrors.h"
#include "common/UHelpers.h"
#include "fuzz/FuzzSupport.h"

namespace {

void Fields(const std::string& s, int32_t n, char sep) {
  GetField(s, n, sep);
  FieldStr(s, n, sep, "x");
  FieldBool(s, n, sep, true);
  FieldInt(s, n, sep, -1);
  FieldFloat(s, n, sep, -1.5);
  FieldTime(s, n, sep, 0.25);
}

void Integers(const std::string& s) {
  int32_t v = 0;
  bool ok = TryStrToInt(s, &v);
  try {
    int32_t w = StrToInt(s);
    if (!ok || w != v) fuzz::Fail("StrToInt and TryStrToInt disagree");
  } catch (const EConvertError&) {
    if (ok) fuzz::Fail("StrToInt refuses what TryStrToInt reads");
  }
  if (ok) {
    int32_t back = 0;
    if (!TryStrToInt(std::to_string(v), &back) || back != v) fuzz::Fail("an integer does not read back");
    ZeroPad(v, static_cast<int32_t>(s.size() % 13));
  }
}

void TimeSpan(const std::string& s) {
  try {
    TDateTime t = StrToTimeSpan(s);
    if (std::isnan(t)) fuzz::Fail("a time span that is no number");
  } catch (const EConvertError&) {
    // Not a time span: the caller takes its default.
  }
}

void DateTime(TDateTime value, const uint8_t* parts) {
  DateTimeParts p;
  if (TryDecodeDateTime(value, &p)) {
    TDateTime again = 0;
    if (!TryEncodeDateTime(p, &again)) fuzz::Fail("a decoded date-time does not encode");
  }
  YearOf(value);
  MonthOf(value);
  DayOfTheWeek(value);
  MinuteOf(value);
  FormatDateTimeText(value);
  std::string stamp;
  FormatStamp(value, &stamp);

  DateTimeParts q;
  int16_t v[7];
  std::memcpy(v, parts, sizeof v);
  q.year = v[0], q.month = v[1], q.day = v[2], q.hour = v[3], q.minute = v[4], q.second = v[5],
  q.millisecond = v[6];
  TDateTime t = 0;
  if (TryEncodeDateTime(q, &t)) {
    DateTimeParts back;
    if (!TryDecodeDateTime(t, &back)) fuzz::Fail("an encoded date-time does not decode");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kHead = 1 + sizeof(TDateTime) + 14;
  if (size < kHead) return 0;
  const int32_t n = static_cast<int32_t>(data[0] & 0x0F) - 1;
  const char sep = (data[0] & 0x10) != 0 ? ';' : ',';
  TDateTime value;
  std::memcpy(&value, data + 1, sizeof value);
  const std::string s(reinterpret_cast<const char*>(data) + kHead, size - kHead);

  Fields(s, n, sep);
  Integers(s);
  TimeSpan(s);
  DateTime(value, data + 1 + sizeof value);
  return 0;
}
