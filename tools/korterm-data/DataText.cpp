/*
 * Turns the tool's text into values and back. SplitFields, QuoteField and JoinFields read and
 * write one ';'-separated CSV record, and OpenQuote tells a line reader whether a record goes on
 * in the next line. The Parse and Format pairs convert integers, badge numbers, dates, minutes of
 * the day and plan model entries. Parsers accept blanks only around the value and return false on
 * any other text, so the caller can report the line. For example, FormatMinutes(125) gives
 * "02:05", and ParseMinutes reads that back as 125.
 */
#include "tools/korterm-data/DataText.h"

#include <cstdint>
#include <cstdio>
#include <sstream>

#include "common/UHelpers.h"
#include "data/CZugFile.h"

namespace korterm_data {

namespace {

// Only blanks and tabs are removed, so " a b\t" gives "a b"; empty or all-blank text gives an
// empty string.
std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// True only when all `count` characters from `first` are ASCII digits. A range past the end is
// false, and count 0 inside the string is true.
bool Digits(const std::string& s, size_t first, size_t count) {
  if (s.size() < first + count) return false;
  for (size_t i = first; i < first + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// The caller must have checked both characters with Digits; "07" gives 7.
int TwoDigits(const std::string& s, size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

}  // namespace

// Walks the record once. After blanks, a leading quote starts a quoted field that runs to its
// unpaired closing quote; otherwise the field runs to the next ';' and is trimmed. Example: `a ;
// "b;c" ; d` gives a, b;c and d. Every ';' starts another field, so an empty line yields one empty
// field and "a;" yields a and an empty field.
bool SplitFields(const std::string& line, std::vector<std::string>* fields) {
  fields->clear();
  size_t at = 0;
  while (true) {
    // Blanks before a field are no part of it; a quoted field keeps its own.
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    std::string field;
    if (at < line.size() && line[at] == '"') {
      ++at;
      while (true) {
        if (at >= line.size()) return false;  // no closing quote
        if (line[at] == '"') {
          // A doubled quote stands for one quote in the field and does not end it.
          if (at + 1 < line.size() && line[at + 1] == '"') {
            field += '"';
            at += 2;
            continue;
          }
          ++at;
          break;
        }
        field += line[at++];
      }
      while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
      // Only blanks may follow the closing quote before the ';' or the end of the record.
      if (at < line.size() && line[at] != ';') return false;  // text after the closing quote
    } else {
      const size_t sep = line.find(';', at);
      field = Trim(line.substr(at, sep == std::string::npos ? std::string::npos : sep - at));
      // Quotes are allowed only around a whole field, so an unquoted `a"b` is rejected.
      if (field.find('"') != std::string::npos) return false;  // a quote inside an unquoted field
      at = sep == std::string::npos ? line.size() : sep;
    }
    fields->push_back(std::move(field));
    // No separator is left, so the field just pushed was the last one.
    if (at >= line.size()) return true;
    ++at;  // the separator
  }
}

// Quotes a field only where SplitFields would otherwise misread it: a ';', a quote or a line break
// inside, or blanks at either end that unquoted reading would trim. Example: ` x` becomes `" x"`
// and `a"b` becomes `"a""b"`.
std::string QuoteField(const std::string& field) {
  const bool plain = field.find_first_of(";\"\r\n") == std::string::npos &&
                     (field.empty() || (field.front() != ' ' && field.front() != '\t' &&
                                        field.back() != ' ' && field.back() != '\t'));
  if (plain) return field;
  std::string quoted = "\"";
  for (char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string JoinFields(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += ';';
    line += QuoteField(fields[i]);
  }
  return line;
}

// Example: `1;"ab` has one quote, so the record is open and the caller appends the next line.
// `1;"a""b"` has four quotes and is closed.
bool OpenQuote(const std::string& text) {
  // Inside a quoted field every quote comes in pairs, so the count tells.
  size_t quotes = 0;
  for (char c : text) quotes += c == '"' ? 1 : 0;
  return quotes % 2 != 0;
}

bool ParseInt(const std::string& text, int32_t* value) {
  const std::string t = Trim(text);
  // Skips one leading sign. The rest must be at least one digit and nothing else, so "+", "-" and
  // "1 2" fail before TryStrToInt sees them.
  size_t i = t.empty() || (t[0] != '+' && t[0] != '-') ? 0 : 1;
  if (i >= t.size() || !Digits(t, i, t.size() - i)) return false;
  return TryStrToInt(t, value);
}

bool ParseBadge(const std::string& text, uint32_t* value) {
  const std::string t = Trim(text);
  // Ten digits at most keep stoull within range; the check below then rejects values above
  // 4294967295, such as 9999999999.
  if (t.empty() || t.size() > 10 || !Digits(t, 0, t.size())) return false;
  const uint64_t v = std::stoull(t);
  if (v > UINT32_MAX) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

bool ParseDateTime(const std::string& text, TDateTime* value) {
  const std::string t = Trim(text);
  DateTimeParts p;
  // Only the two formats' lengths pass: 10 for "dd.mm.yyyy" and 16 with " hh:mm". No range of day,
  // month or time is checked here; the numbers go to TryEncodeDateTime as they are.
  if (t.size() != 10 && t.size() != 16) return false;
  if (!Digits(t, 0, 2) || t[2] != '.' || !Digits(t, 3, 2) || t[5] != '.' || !Digits(t, 6, 4)) {
    return false;
  }
  p.day = TwoDigits(t, 0);
  p.month = TwoDigits(t, 3);
  p.year = TwoDigits(t, 6) * 100 + TwoDigits(t, 8);
  if (t.size() == 16) {
    if (t[10] != ' ' || !Digits(t, 11, 2) || t[13] != ':' || !Digits(t, 14, 2)) return false;
    p.hour = TwoDigits(t, 11);
    p.minute = TwoDigits(t, 14);
  }
  return TryEncodeDateTime(p, value);
}

std::string FormatDateTime(TDateTime value, bool date_only) {
  DateTimeParts p;
  if (!TryDecodeDateTime(value, &p)) return "?";
  char buf[32];
  if (date_only) {
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", p.day, p.month, p.year);
  } else {
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %02d:%02d", p.day, p.month, p.year, p.hour,
                  p.minute);
  }
  return buf;
}

std::string FormatMinutes(int32_t minutes) {
  // Outside one day the number stays plain, so 1440 prints "1440" and -5 prints "-5", while 90
  // prints "01:30".
  if (minutes < 0 || minutes >= 1440) return std::to_string(minutes);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d", static_cast<int>(minutes / 60),
                static_cast<int>(minutes % 60));
  return buf;
}

bool ParseMinutes(const std::string& text, int32_t* minutes) {
  const std::string t = Trim(text);
  // The "hh:mm" form is tried first; anything else must be a whole number of minutes, so both
  // "01:30" and "90" give 90.
  if (t.size() == 5 && Digits(t, 0, 2) && t[2] == ':' && Digits(t, 3, 2)) {
    const int h = TwoDigits(t, 0);
    const int m = TwoDigits(t, 3);
    if (h > 23 || m > 59) return false;
    *minutes = h * 60 + m;
    return true;
  }
  int32_t v = 0;
  if (!ParseInt(t, &v) || v < 0 || v > 1439) return false;
  *minutes = v;
  return true;
}

std::string FormatModelByte(uint8_t entry) {
  // The model number is the bits under kZutModelMask, and the kZutSpecialDay bit adds "*". This is
  // the form ParseModelByte reads back.
  return std::to_string(entry & kZutModelMask) + ((entry & kZutSpecialDay) != 0 ? "*" : "");
}

bool ParseModelByte(const std::string& text, uint8_t* entry) {
  std::string t = Trim(text);
  uint8_t special = 0;
  // A trailing "*" sets kZutSpecialDay, and the number before it must lie within 0..kZutModelMask.
  // So "3*" stores 3 with the special-day bit.
  if (!t.empty() && t.back() == '*') {
    special = kZutSpecialDay;
    t.pop_back();
  }
  int32_t model = 0;
  if (!ParseInt(t, &model) || model < 0 || model > kZutModelMask) return false;
  *entry = static_cast<uint8_t>(model | special);
  return true;
}

// Splits on whatever whitespace the stream skips; empty or blank text gives no words.
std::vector<std::string> SplitWords(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

}  // namespace korterm_data
