/*
 * Reads one record file whole and prints its records either as an aligned table or as CSV lines
 * under a "#" header. For mini, plan and model files the header's field order matches what the
 * make-* readers take. KindOfName or KindOfWord picks a FileKind from a file name or a word, and
 * ShowFile then sends the bytes to the one Show* routine for that kind. Each routine walks
 * fixed-size slots, skips slots counted as empty (bookings excepted) and reports trailing bytes
 * that do not fill a record. A record that cannot be read is reported on err and the result
 * becomes 1, while the remaining records are still printed.
 */
#include "tools/korterm-data/DataShow.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <vector>

#include "common/UCodePage.h"
#include "common/UErrors.h"
#include "common/UHelpers.h"
#include "data/CBuchung.h"
#include "data/CFile.h"
#include "data/CMinistamm.h"
#include "data/CZugFile.h"
#include "platform/File.h"
#include "tools/korterm-data/DataText.h"

namespace korterm_data {

namespace {

using Bytes = std::vector<unsigned char>;

// Changes ASCII a to z only; bytes of Windows-1252 letters such as accented ones pass unchanged.
std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// The length check comes first, so a name shorter than prefix plus suffix never matches;
// "MINI.DAT" (8 = 4 + 4) just fits, and "BUCHUNG7.DAT" matches "BUCHUNG" + ".DAT".
bool Matches(const std::string& name, const std::string& prefix, const std::string& suffix) {
  return name.size() >= prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The buffer is sized from the reported size and then cut to the bytes actually read, so a file
// that shrank in between gives fewer bytes rather than trailing zeros. Any failure prints the I/O
// message and answers false.
bool ReadWhole(const std::string& path, Bytes* bytes, std::ostream& err) {
  platform::File file;
  int rc = file.OpenRead(path);
  int64_t size = 0;
  if (rc == platform::kErrNone) rc = file.Size(&size);
  size_t got = 0;
  if (rc == platform::kErrNone) {
    bytes->assign(static_cast<size_t>(size), 0);
    rc = file.Read(bytes->data(), bytes->size(), &got);
    bytes->resize(got);
  }
  if (rc != platform::kErrNone) {
    err << path << ": " << Cp1252ToUtf8(IoErrorMessage(rc)) << "\n";
    return false;
  }
  return true;
}

// A slot the record files count as empty: the deleted mark or blank.
bool IsEmptySlot(const unsigned char* slot, int32_t size) {
  // The mark is the first four bytes read as little-endian, whatever the host's byte order.
  const uint32_t mark = static_cast<uint32_t>(slot[0]) | static_cast<uint32_t>(slot[1]) << 8 |
                        static_cast<uint32_t>(slot[2]) << 16 | static_cast<uint32_t>(slot[3]) << 24;
  return mark == kDeletedMark || IsBlankRecord(slot, size);
}

std::string Utf8(const std::string& cp1252) { return Cp1252ToUtf8(cp1252); }

// A single character field: nothing for a space or a character below it.
std::string CharText(char c) {
  // Bytes up to and including the space, so NUL and control characters also give an empty text.
  return static_cast<unsigned char>(c) <= ' ' ? std::string() : Utf8(std::string(1, c));
}

// Pads a Windows-1252 text to `width` characters before converting it.
std::string Padded(const std::string& cp1252, size_t width) {
  // Padding happens before conversion because the width counts Windows-1252 bytes, one per
  // character; padding the UTF-8 text would leave rows with a character like "ä" one column short.
  std::string s = cp1252;
  if (s.size() < width) s.append(width - s.size(), ' ');
  return Utf8(s);
}

// On MinGW the plain printf check follows the Microsoft runtime; std::vsnprintf there takes GNU formats.
#ifdef __MINGW_PRINTF_FORMAT
#define ROW_FORMAT __MINGW_PRINTF_FORMAT
#else
#define ROW_FORMAT printf
#endif
// The format attribute lets the compiler check each call's arguments against its format string.
std::string Row(const char* format, ...) __attribute__((format(ROW_FORMAT, 1, 2)));
std::string Row(const char* format, ...) {
  // vsnprintf always ends the buffer with NUL, so a longer row is cut to 511 characters rather
  // than overrunning.
  char buf[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  return buf;
}

// Only a warning: callers do not change their status for it.
void ReportStray(const std::string& path, size_t stray, std::ostream& err) {
  if (stray > 0) err << path << ": " << stray << " bytes at the end do not fill a record (ignored)\n";
}

// ---- bookings ----

const char* KindName(int kind) {
  // Indexed by the booking's kind value 0 to 7; any other value shows as "?".
  static const char* const kNames[] = {"Unbekannt", "PZE", "KurzPZE", "Info",
                                       "Auftrag",   "Zutritt", "OK", "ExtAusw"};
  return kind >= 0 && kind < 8 ? kNames[kind] : "?";
}

// The text line of a booking back into the record; false when it is none.
bool ParseBookingLine(const unsigned char* raw, TBookingRecord* rec, bool* has_time) {
  // The line is the record without its closing CR LF; the columns below are 1-based, hence col -
  // 1.
  const std::string line(reinterpret_cast<const char*>(raw), TBookings::kRecordSize - 2);
  auto number = [&](size_t col, size_t width, int32_t* v) {
    return ParseInt(line.substr(col - 1, width), v);
  };
  int32_t f[14] = {};
  // Each entry is {first column, width}, and entry i fills f[i]. Entry 1 (the badge, columns 2 to
  // 11) is skipped by the loop and read by ParseBadge instead, and columns 12 to 23 hold the
  // stamp.
  const size_t cols[][2] = {{1, 1},  {2, 10},  {24, 2},  {26, 2},  {28, 2}, {30, 1},  {31, 1},
                            {32, 10}, {42, 10}, {52, 10}, {62, 10}, {72, 1}, {73, 4}};
  for (size_t i = 0; i < 13; ++i) {
    if (i != 1 && !number(cols[i][0], cols[i][1], &f[i])) return false;
  }
  uint32_t badge = 0;
  if (!ParseBadge(line.substr(1, 10), &badge)) return false;
  // Columns 73 to 76 are the last field, so anything but blanks from column 77 on means this is
  // not a booking line.
  if (line.find_first_not_of(' ', 76) != std::string::npos) return false;
  // The stamp is ddmmyyyyhhmm in columns 12 to 23; all blanks means the booking has no time, and
  // it is printed as "-".
  const std::string stamp = line.substr(11, 12);
  *has_time = stamp != std::string(12, ' ');
  TDateTime time = 0;
  if (*has_time) {
    // All twelve characters are checked as digits first, so the std::stoi calls below cannot
    // throw.
    for (char c : stamp) {
      if (c < '0' || c > '9') return false;
    }
    DateTimeParts p;
    p.day = std::stoi(stamp.substr(0, 2));
    p.month = std::stoi(stamp.substr(2, 2));
    p.year = std::stoi(stamp.substr(4, 4));
    p.hour = std::stoi(stamp.substr(8, 2));
    p.minute = std::stoi(stamp.substr(10, 2));
    if (!TryEncodeDateTime(p, &time)) return false;
  }
  *rec = TBookingRecord{};
  rec->Kind = static_cast<uint8_t>(f[0]);
  rec->Badge = badge;
  rec->Time = time;
  rec->TermNo = static_cast<int16_t>(f[2]);
  rec->StationNo = static_cast<int16_t>(f[3]);
  rec->TimeReaderNo = static_cast<int16_t>(f[4]);
  rec->AccessReaderNo = static_cast<int16_t>(f[5]);
  // Any non-zero digit becomes -1 and zero stays 0; the display only tests for non-zero.
  rec->AccessGranted = static_cast<int16_t>(f[6] != 0 ? -1 : 0);
  rec->Value1 = f[7];
  rec->Value2 = f[8];
  rec->Value3 = f[9];
  rec->Value4 = f[10];
  rec->Flag2 = static_cast<int16_t>(f[11]);
  rec->Number5 = f[12];
  return true;
}

int ShowBookings(const std::string& path, const Bytes& bytes, bool csv, std::ostream& out,
                 std::ostream& err) {
  constexpr size_t kSize = TBookings::kRecordSize;
  int status = 0;
  if (csv) {
    out << "# kind;badge;time;termno;stationno;timereaderno;accessreaderno;accessgranted;form\n";
  } else {
    out << Row("%5s %-9s %10s %-16s %4s %7s %6s %5s %7s %s\n", "no", "kind", "badge", "time",
               "term", "station", "timerd", "accrd", "granted", "form");
  }
  // Only whole records are visited; the remainder goes to ReportStray after the loop.
  for (size_t i = 0; i + kSize <= bytes.size(); i += kSize) {
    const unsigned char* raw = bytes.data() + i;
    const size_t no = i / kSize + 1;
    TBookingRecord rec{};
    bool has_time = true;
    // The form is decided per record: one ending in CR LF is parsed as a text line, anything else
    // is copied byte for byte into the record.
    const bool text = raw[kSize - 2] == '\r' && raw[kSize - 1] == '\n';
    if (text) {
      // A bad line makes the result 1 but does not stop the listing.
      if (!ParseBookingLine(raw, &rec, &has_time)) {
        err << path << ": record " << no << " is no booking line\n";
        status = 1;
        continue;
      }
    } else {
      std::memcpy(&rec, raw, kSize);
    }
    const std::string time = has_time ? FormatDateTime(rec.Time) : "-";
    const char* form = text ? "text" : "binary";
    const bool granted = rec.AccessGranted != 0;
    if (csv) {
      out << JoinFields({std::to_string(rec.Kind), std::to_string(rec.Badge), time,
                         std::to_string(rec.TermNo), std::to_string(rec.StationNo),
                         std::to_string(rec.TimeReaderNo), std::to_string(rec.AccessReaderNo),
                         granted ? "1" : "0", form})
          << "\n";
    } else {
      out << Row("%5zu %-9s %10u %-16s %4d %7d %6d %5d %7s %s\n", no, KindName(rec.Kind),
                 static_cast<unsigned>(rec.Badge), time.c_str(), rec.TermNo, rec.StationNo,
                 rec.TimeReaderNo, rec.AccessReaderNo, granted ? "yes" : "no", form);
    }
  }
  ReportStray(path, bytes.size() % kSize, err);
  return status;
}

// ---- mini master data ----

std::string PairsText(const MiniRecord& rec) {
  // Trailing empty pairs are dropped, while empty pairs before the last used one stay as ".." so
  // positions are kept. Example: (1,2), (0,0), (27,0) gives "AB .. [27].".
  int last = -1;
  for (int j = 0; j < kMiniPairCount; ++j) {
    if (rec.Pairs[j][0] != 0 || rec.Pairs[j][1] != 0) last = j;
  }
  std::string text;
  for (int j = 0; j <= last; ++j) {
    if (!text.empty()) text += ' ';
    for (uint8_t b : rec.Pairs[j]) {
      if (b == 0) {
        text += '.';
      } else if (b <= 26) {
        text += static_cast<char>('A' + b - 1);
      } else {
        text += "[" + std::to_string(b) + "]";  // no letter: its number, as make-mini reads it
      }
    }
  }
  return text;
}

// The order here is the CSV header's and make-mini's input order, so the output can be read back.
std::vector<std::string> MiniFields(const MiniRecord& rec) {
  std::vector<std::string> f = {std::to_string(rec.RecNr),    std::to_string(rec.AuswNr),
                                CharText(rec.Initial),        Utf8(MiniTextOf(rec.Name)),
                                rec.Used != 0 ? "1" : "0",    rec.Changed != 0 ? "1" : "0",
                                FormatDateTime(rec.Stamp),    PairsText(rec)};
  for (int i = 0; i < kMiniInfoCount; ++i) {
    f.push_back(Utf8(MiniTextOf(rec.InfoText[i])));
    f.push_back(CharText(rec.InfoFlag[i]));
    f.push_back(std::to_string(rec.InfoVal[i]));
  }
  return f;
}

int ShowMini(const std::string& path, const Bytes& bytes, bool csv, std::ostream& out,
             std::ostream& err) {
  constexpr size_t kSize = kMiniRecSize;
  int status = 0;
  if (csv) {
    std::string head = "# recnr;badge;initial;name;used;changed;stamp;pairs";
    for (int i = 1; i <= kMiniInfoCount; ++i) {
      head += ";info" + std::to_string(i) + ";flag" + std::to_string(i) + ";value" + std::to_string(i);
    }
    out << head << "\n";
  } else {
    out << Row("%5s %10s  %-33s %-4s %-7s %-16s %s\n", "recnr", "badge", "name", "used",
               "changed", "stamp", "form");
  }
  // Slot 0 holds no person.
  for (size_t i = kSize; i + kSize <= bytes.size(); i += kSize) {
    const unsigned char* raw = bytes.data() + i;
    const size_t slot = i / kSize;
    if (IsEmptySlot(raw, kMiniRecSize)) continue;
    MiniRecord rec{};
    try {
      DecodeMiniRecord(raw, &rec);
    } catch (const Exception& e) {
      err << path << ": slot " << slot << ": " << Utf8(e.Message()) << "\n";
      status = 1;
      continue;
    }
    // A mismatch is only reported; the record is still printed and the status stays unchanged.
    if (rec.RecNr != static_cast<int32_t>(slot)) {
      err << path << ": slot " << slot << " holds record number " << rec.RecNr << "\n";
    }
    const char* form = IsMiniTextForm(raw) ? "text" : "binary";
    if (csv) {
      out << JoinFields(MiniFields(rec)) << "\n";
      continue;
    }
    // The initial shows as "X." or as two blanks, so names in the table line up.
    const std::string initial = static_cast<unsigned char>(rec.Initial) <= ' '
                                    ? std::string("  ")
                                    : std::string(1, rec.Initial) + ".";
    out << Row("%5d %10d  ", static_cast<int>(rec.RecNr), static_cast<int>(rec.AuswNr))
        << Padded(initial + " " + MiniTextOf(rec.Name), 33)
        << Row(" %-4s %-7s %-16s %s\n", rec.Used != 0 ? "yes" : "no",
               rec.Changed != 0 ? "yes" : "no", FormatDateTime(rec.Stamp).c_str(), form);
    for (int k = 0; k < kMiniInfoCount; ++k) {
      const std::string text = MiniTextOf(rec.InfoText[k]);
      const std::string flag = CharText(rec.InfoFlag[k]);
      // Info entries with empty text, empty flag and value 0 are left out of the table.
      if (text.empty() && flag.empty() && rec.InfoVal[k] == 0) continue;
      out << Row("%17s info %d: ", "", k + 1) << "\"" << Utf8(text) << "\" flag \"" << flag
          << "\" value " << rec.InfoVal[k] << "\n";
    }
    const std::string pairs = PairsText(rec);
    if (!pairs.empty()) out << Row("%17s pairs: ", "") << pairs << "\n";
  }
  ReportStray(path, bytes.size() % kSize, err);
  return status;
}

// ---- access plans ----

int ShowPlans(const std::string& path, const Bytes& bytes, bool csv, std::ostream& out,
              std::ostream& err) {
  constexpr size_t kSize = kZutPlanRecSize;
  constexpr size_t kPerLine = 20;
  if (csv) out << "# recnr;startdate;defaultmodel;daymodels\n";
  for (size_t i = 0; i + kSize <= bytes.size(); i += kSize) {
    const unsigned char* raw = bytes.data() + i;
    if (IsEmptySlot(raw, kZutPlanRecSize)) continue;
    const size_t rec_no = i / kSize;
    TZutPlanRecord rec;
    std::memcpy(&rec, raw, kSize);
    int32_t days = rec.DayCount;
    // The count is clamped so that the DayModels loops stay within kZutPlanDays; the result stays
    // 0 even so.
    if (days < 0 || days > kZutPlanDays) {
      err << path << ": record " << rec_no << ": day count " << days << " outside 0.."
          << kZutPlanDays << "\n";
      days = days < 0 ? 0 : kZutPlanDays;
    }
    // A start date with no fraction has no time part and is printed as a date only.
    const bool whole_day = rec.StartDate == static_cast<double>(static_cast<int64_t>(rec.StartDate));
    const std::string start = FormatDateTime(rec.StartDate, whole_day);
    // Only the low byte of DefaultModel is shown.
    const std::string fallback = FormatModelByte(static_cast<uint8_t>(rec.DefaultModel & 0xFF));
    if (csv) {
      std::string list;
      for (int32_t d = 0; d < days; ++d) {
        if (d > 0) list += ' ';
        list += FormatModelByte(rec.DayModels[d]);
      }
      out << JoinFields({std::to_string(rec_no), start, fallback, list}) << "\n";
      continue;
    }
    out << Row("record %4zu  start %s  default model %s  %d days\n", rec_no, start.c_str(),
               fallback.c_str(), static_cast<int>(days));
    // Lines of 20 models, each led by the date of its first day (StartDate plus d whole days).
    // With 45 days the lines start at days 0, 20 and 40, and the last one holds 5 models.
    for (int32_t d = 0; d < days; d += static_cast<int32_t>(kPerLine)) {
      out << "    " << FormatDateTime(rec.StartDate + d, true) << ":";
      for (int32_t k = d; k < days && k < d + static_cast<int32_t>(kPerLine); ++k) {
        out << " " << FormatModelByte(rec.DayModels[k]);
      }
      out << "\n";
    }
  }
  ReportStray(path, bytes.size() % kSize, err);
  return 0;
}

// ---- access models ----

int ShowModels(const std::string& path, const Bytes& bytes, bool csv, std::ostream& out,
               std::ostream& err) {
  constexpr size_t kSize = kZutModRecSize;
  static const char* const kDays[kZutModDays] = {"Mo", "Tu", "We", "Th", "Fr", "Sa", "Su", "Sp"};
  if (csv) out << "# model;mon;tue;wed;thu;fri;sat;sun;special\n";
  for (size_t i = 0; i + kSize <= bytes.size(); i += kSize) {
    const unsigned char* raw = bytes.data() + i;
    if (IsEmptySlot(raw, kZutModRecSize)) continue;
    TZutModRecord rec;
    std::memcpy(&rec, raw, kSize);
    // The model number is the slot index; unlike mini records, there is no stored number to check
    // it against.
    std::vector<std::string> fields = {std::to_string(i / kSize)};
    for (int d = 0; d < kZutModDays; ++d) {
      fields.push_back(FormatMinutes(rec.FromMinute[d]) + "-" + FormatMinutes(rec.ToMinute[d]));
    }
    if (csv) {
      out << JoinFields(fields) << "\n";
      continue;
    }
    out << Row("model %4zu ", i / kSize);
    for (int d = 0; d < kZutModDays; ++d) out << " " << kDays[d] << " " << fields[static_cast<size_t>(d) + 1];
    out << "\n";
  }
  ReportStray(path, bytes.size() % kSize, err);
  return 0;
}

}  // namespace

// Only the part after the last path separator counts, upper-cased, so "buchung01.dat" is a booking
// file. *kind is left untouched when the answer is false.
bool KindOfName(const std::string& path, FileKind* kind) {
  const size_t slash = path.rfind(platform::kPathSeparator);
  const std::string name = Upper(slash == std::string::npos ? path : path.substr(slash + 1));
  if (Matches(name, "BUCHUNG", ".DAT") || name == "EXTBUCH.DAT") {
    *kind = FileKind::kBooking;
  } else if (Matches(name, "MINI", ".DAT")) {
    *kind = FileKind::kMini;
  } else if (Matches(name, "ZPLN", ".DAT")) {
    *kind = FileKind::kPlan;
  } else if (Matches(name, "ZMOD", ".DAT")) {
    *kind = FileKind::kModel;
  } else {
    return false;
  }
  return true;
}

bool KindOfWord(const std::string& word, FileKind* kind) {
  if (word == "booking") {
    *kind = FileKind::kBooking;
  } else if (word == "mini") {
    *kind = FileKind::kMini;
  } else if (word == "plan") {
    *kind = FileKind::kPlan;
  } else if (word == "model") {
    *kind = FileKind::kModel;
  } else {
    return false;
  }
  return true;
}

// Each routine's status is returned as it is; 1 after the switch is reached only for a value
// outside the four kinds.
int ShowFile(const std::string& path, FileKind kind, bool csv, std::ostream& out,
             std::ostream& err) {
  Bytes bytes;
  if (!ReadWhole(path, &bytes, err)) return 1;
  switch (kind) {
    case FileKind::kBooking:
      return ShowBookings(path, bytes, csv, out, err);
    case FileKind::kMini:
      return ShowMini(path, bytes, csv, out, err);
    case FileKind::kPlan:
      return ShowPlans(path, bytes, csv, out, err);
    case FileKind::kModel:
      return ShowModels(path, bytes, csv, out, err);
  }
  return 1;
}

}  // namespace korterm_data
