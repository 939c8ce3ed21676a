/*
 * Gathers small helpers for file queries, tree removal, record checks, separated fields and number
 * and time texts. The file queries share one lookup that tells found, absent and failed apart. The
 * field readers all extract through GetField and fall back to a default.
 */
#include "common/UHelpers.h"

#include <charconv>
#include <climits>
#include <cstdio>
#include <string_view>
#include <vector>

#include "common/UErrors.h"
#include "common/UTexts.h"
#include "platform/Clock.h"
#include "platform/File.h"
#include "platform/Locale.h"

uint32_t TickCount() { return platform::SystemClock().Ticks(); }

namespace {

// The directory search of one path. Answers 0 when found, else the error code.
int Lookup(const std::string& path, platform::DirEntry* entry) {
  if (path.empty()) return platform::kErrFileNotFound;
  return platform::FindEntry(path, entry);
}

bool IsAbsence(int code) {
  // Code 18 counts as absence together with the two named codes, so it never raises.
  return code == platform::kErrFileNotFound || code == platform::kErrPathNotFound || code == 18;
}

// Found (true), absent (false), or raises for other errors when asked to.
bool Query(const std::string& path, bool raise_errors, bool files_only, platform::DirEntry* entry) {
  int rc = Lookup(path, entry);
  if (rc == 0) {
    // With files_only, a directory is reported as absent, without an error.
    if (!files_only || !entry->is_dir) return true;
    return false;
  }
  if (raise_errors && !IsAbsence(rc)) throw MakeIoError(rc);
  return false;
}

}  // namespace

bool PathExists(const std::string& path, bool raise_errors) {
  platform::DirEntry entry;
  return Query(path, raise_errors, false, &entry);
}

int32_t FileSizeOf(const std::string& path, bool raise_errors) {
  platform::DirEntry entry;
  if (!Query(path, raise_errors, true, &entry)) return -1;
  // Sizes above INT32_MAX are clamped; -1 stays reserved for absence.
  return entry.size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(entry.size);
}

TDateTime FileTimeOf(const std::string& path, bool raise_errors) {
  platform::DirEntry entry;
  if (!Query(path, raise_errors, true, &entry)) return -1;
  return DateTimeFromUnix(entry.mtime_sec, entry.mtime_nsec);
}

bool DeleteTree(const std::string& dir) {
  if (dir.empty()) return true;
  // A link is removed itself, never followed; inside the tree ListDir reports
  // links as such, so no level follows one.
  platform::DirEntry self;
  if (platform::FindEntryNoFollow(dir, &self) == 0 && self.is_link) {
    // Trailing separators are stripped, keeping a lone root separator, so the link entry itself is
    // deleted rather than a path through it.
    std::string link = dir;
    while (link.size() > 1 && link.back() == platform::kPathSeparator) link.pop_back();
    return platform::DeleteFile(link) == 0;
  }
  std::string prefix = AddBackslash(dir);
  std::vector<platform::DirEntry> entries;
  bool ok = true;
  // An unlistable directory is not an error by itself; RemoveDir below decides.
  if (platform::ListDir(prefix, &entries) == 0) {
    for (const auto& e : entries) {
      std::string path = prefix + e.name;
      if (e.is_dir && !e.is_link) {
        if (!DeleteTree(path)) ok = false;
      } else if (platform::DeleteFile(path) != 0) {
        ok = false;
      }
    }
  }
  // A directory with a child left over is not removed.
  if (!ok) return false;
  return platform::RemoveDir(dir) == 0;
}

bool IsBlankRecord(const void* rec, int32_t len) {
  if (len < 2) return false;
  const auto* p = static_cast<const unsigned char*>(rec);
  unsigned char filler;
  // Blank means all bytes before a CR LF ending are spaces, or all bytes before a two-zero ending
  // are zero: 20 20 0D 0A and 00 00 00 00 are blank, 41 20 0D 0A is not.
  if (p[len - 2] == 0x0D && p[len - 1] == 0x0A) {
    filler = 0x20;
  } else if (p[len - 2] == 0 && p[len - 1] == 0) {
    filler = 0;
  } else {
    return false;
  }
  for (int32_t i = 0; i < len - 2; ++i) {
    if (p[i] != filler) return false;
  }
  return true;
}

std::string AddBackslash(const std::string& s) {
  if (s.empty() || s.back() == platform::kPathSeparator) return s;
  return s + platform::kPathSeparator;
}

// Fields are counted from 1: in "a;b;;d" field 3 is empty, field 4 is "d", and fields 5 and 0 are
// empty.
std::string GetField(const std::string& s, int32_t n, char sep) {
  if (n < 1) return {};
  size_t start = 0;
  for (int32_t i = 1; i < n; ++i) {
    size_t p = s.find(sep, start);
    if (p == std::string::npos) return {};
    start = p + 1;
  }
  size_t end = s.find(sep, start);
  return s.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string FieldStr(const std::string& s, int32_t n, char sep, const std::string& def) {
  std::string f = GetField(s, n, sep);
  // An empty field and a missing one both yield def.
  return f.empty() ? def : f;
}

bool FieldBool(const std::string& s, int32_t n, char sep, bool def) {
  std::string f = FieldStr(s, n, sep, BoolToTF(def));
  // Only the first character counts; def goes through its text form, so the result for a missing
  // field depends on the first character of BoolToTF's text.
  return !f.empty() && std::string_view("jJyYtTwW1").find(f[0]) != std::string_view::npos;
}

int32_t FieldInt(const std::string& s, int32_t n, char sep, int32_t def) {
  if (s.empty()) return def;
  int32_t value;
  // def passes through its decimal text, so a missing or empty field returns def; text that is no
  // integer also returns def.
  return TryStrToInt(FieldStr(s, n, sep, std::to_string(def)), &value) ? value : def;
}

double FieldFloat(const std::string& s, int32_t n, char sep, double def) {
  if (s.empty()) return def;
  std::string f = GetField(s, n, sep);
  // Blanks around the number are allowed; the separator is the locale's only.
  size_t b = f.find_first_not_of(' ');
  size_t e = f.find_last_not_of(' ');
  if (b == std::string::npos) return def;
  f = f.substr(b, e - b + 1);
  char dec = platform::DecimalSeparator();
  // E.g. with ',' as separator, " 3,5 " becomes "3.5" and yields 3.5, while "3.5" is rejected and
  // gives def.
  if (dec != '.') {
    if (f.find('.') != std::string::npos) return def;
    for (char& c : f) {
      if (c == dec) c = '.';
    }
  }
  const char* first = f.data();
  // from_chars accepts no plus sign, so one is skipped here; trailing characters make the whole
  // field invalid.
  if (*first == '+') ++first;
  double value;
  auto [ptr, ec] = std::from_chars(first, f.data() + f.size(), value);
  if (ec != std::errc() || ptr != f.data() + f.size()) return def;
  return value;
}

TDateTime FieldTime(const std::string& s, int32_t n, char sep, TDateTime def) {
  std::string f = GetField(s, n, sep);
  if (f.empty()) return def;
  try {
    return StrToTimeSpan(f);
  } catch (const Exception&) {
    return def;
  }
}

bool TryStrToInt(const std::string& s, int32_t* value) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  // "$FF" and "0xFF" give 255, "-$1" gives -1, and so does "$FFFFFFFF"; only leading blanks are
  // skipped.
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= s.size()) return false;
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    // Checked after each digit, so v never exceeds 16 × 0xFFFFFFFF + 15 and cannot wrap.
    if (v > 0xFFFFFFFFull) return false;
  }
  if (base == 10) {
    // Negative decimal texts reach -2147483648, positive ones 2147483647.
    if (v > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return false;
    *value = negative ? static_cast<int32_t>(-static_cast<int64_t>(v)) : static_cast<int32_t>(v);
  } else {
    // Hexadecimal texts cover the full 32 bits.
    auto u = static_cast<uint32_t>(v);
    *value = static_cast<int32_t>(negative ? 0u - u : u);
  }
  return true;
}

int32_t StrToInt(const std::string& s) {
  int32_t value;
  if (!TryStrToInt(s, &value)) {
    char buf[512];
    // The input is cut to 400 characters before it is formatted into the 512-byte buffer.
    std::snprintf(buf, sizeof buf, texts::kNotAnInteger, s.substr(0, 400).c_str());
    throw EConvertError(buf);
  }
  return value;
}

std::string RightPart(const std::string& s, int32_t count) {
  if (count <= 0) return {};
  if (s.size() <= static_cast<size_t>(count)) return s;
  return s.substr(s.size() - static_cast<size_t>(count));
}

std::string ZeroPad(int32_t value, int32_t width) {
  // Keeps the rightmost digits: ZeroPad(7, 3) is "007", ZeroPad(12345, 3) is "345", and
  // ZeroPad(-5, 3) is "-05", the sign counting in the width.
  if (value >= 0) return RightPart("0000000000" + std::to_string(value), width);
  // Widened so that negating INT32_MIN does not overflow.
  int64_t magnitude = -static_cast<int64_t>(value);
  std::string result = "-";
  result += RightPart("0000000000" + std::to_string(magnitude), width - 1);
  return result;
}

TDateTime HourMinToTime(int32_t hours, int32_t minutes) {
  // E.g. 1 hour 30 minutes: 90 / 1440 = 0.0625.
  return (static_cast<double>(hours) * 60.0 + static_cast<double>(minutes)) / 1440.0;
}

TDateTime StrToTimeSpan(const std::string& s) {
  if (s.empty()) return 0;
  std::string text = s;
  int32_t sign = 1;
  if (text[0] == '-') {
    sign = -1;
    text.erase(0, 1);
    if (text.empty()) return 0;
  }
  // A colon takes precedence: "2:15" is 2 hours 15 minutes, ":30" is 30 minutes, and "2:" is 2
  // hours.
  size_t p = text.find(':');
  if (p == std::string::npos) p = text.find(',');
  int32_t hours = 0;
  int32_t minutes = 0;
  bool ok = true;
  if (p == std::string::npos) {
    ok = TryStrToInt(text, &hours);
  } else {
    if (p > 0) ok = TryStrToInt(text.substr(0, p), &hours);
    if (ok && p + 1 < text.size()) ok = TryStrToInt(text.substr(p + 1), &minutes);
    if (ok && text[p] == ',') {
      // After a comma the digits are hundredths of an hour, rounded to minutes: "1,50" gives 30
      // minutes and "1,25" gives 15.
      minutes = static_cast<int32_t>((static_cast<int64_t>(minutes) * 60 + 50) / 100);
    }
  }
  if (!ok) throw EConvertError("'" + text + texts::kNotATime);
  // In 64 bits: the sign must not overflow the smallest 32-bit value.
  return (sign * (static_cast<double>(hours) * 60.0 + static_cast<double>(minutes))) / 1440.0;
}
