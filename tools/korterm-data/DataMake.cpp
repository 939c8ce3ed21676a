#include "tools/korterm-data/DataMake.h"

#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <vector>

#include "common/UCodePage.h"
#include "common/UErrors.h"
#include "data/CMinistamm.h"
#include "data/CZugFile.h"
#include "platform/File.h"
#include "tools/korterm-data/DataText.h"

namespace korterm_data {

namespace {

constexpr int32_t kMaxRecNo = 9999;

// A fault of one input line; the message is UTF-8.
struct LineError {
  std::string message;
};

// The fields of every data line: blank lines and lines starting with "#" skipped.
// `handle` gets the fields and throws LineError for a bad line.
bool ForEachLine(const std::string& input, const std::string& source,
                 const std::function<void(const std::vector<std::string>&)>& handle,
                 std::ostream& err) {
  std::istringstream in(input);
  std::string line;
  int line_no = 0;
  while (std::getline(in, line)) {
    const int first_line = ++line_no;
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    // A quoted field may hold line breaks: the record goes on until it closes.
    std::string record = line;
    std::string next;
    while (OpenQuote(record) && std::getline(in, next)) {
      ++line_no;
      record += "\n" + next;
    }
    if (!record.empty() && record.back() == '\r') record.pop_back();
    try {
      std::vector<std::string> fields;
      if (!SplitFields(record, &fields)) {
        throw LineError{"malformed CSV: a quote left open, or a quote inside an unquoted field"};
      }
      handle(fields);
    } catch (const LineError& e) {
      err << source << ":" << first_line << ": " << e.message << "\n";
      return false;
    }
  }
  return true;
}

int32_t IntField(const std::vector<std::string>& f, size_t at, const char* what, int32_t low,
                 int32_t high, int32_t def) {
  if (at >= f.size() || f[at].empty()) return def;
  int32_t v = 0;
  if (!ParseInt(f[at], &v) || v < low || v > high) {
    throw LineError{std::string(what) + " \"" + f[at] + "\" is not a number from " +
                    std::to_string(low) + " to " + std::to_string(high)};
  }
  return v;
}

std::string Field(const std::vector<std::string>& f, size_t at) {
  return at < f.size() ? f[at] : std::string();
}

// A text field in the files' code page, at most `width` characters. A character
// without a Windows-1252 byte is refused, never replaced.
std::string TextField(const std::vector<std::string>& f, size_t at, const char* what, size_t width) {
  const std::string text = Utf8ToCp1252(Field(f, at));
  if (Cp1252ToUtf8(text) != Field(f, at)) {
    throw LineError{std::string(what) + " \"" + Field(f, at) +
                    "\" holds a character that Windows-1252 cannot store"};
  }
  if (text.size() > width) {
    throw LineError{std::string(what) + " longer than " + std::to_string(width) + " characters"};
  }
  return text;
}

char CharField(const std::vector<std::string>& f, size_t at, const char* what) {
  const std::string text = TextField(f, at, what, 1);
  return text.empty() ? ' ' : text[0];
}

// An empty slot as the record files write it: spaces ending in CR LF.
std::string BlankSlot(size_t size) {
  std::string blank(size, ' ');
  blank[size - 2] = '\r';
  blank[size - 1] = '\n';
  return blank;
}

// Slots 0..highest: the given records, blank slots between.
std::string Slots(const std::map<int32_t, std::string>& records, size_t size) {
  const std::string blank = BlankSlot(size);
  const int32_t high = records.empty() ? -1 : records.rbegin()->first;
  std::string data;
  for (int32_t n = 0; n <= high; ++n) {
    auto it = records.find(n);
    data += it == records.end() ? blank : it->second;
  }
  return data;
}

void AddRecord(std::map<int32_t, std::string>& records, int32_t rec_no, std::string bytes) {
  if (!records.emplace(rec_no, std::move(bytes)).second) {
    throw LineError{"record " + std::to_string(rec_no) + " given twice"};
  }
}

// Writes a new file beside the target and moves it over the target in one step,
// so a reader sees the old or the new file, never a part.
int WriteOut(const std::string& path, const std::string& data, std::ostream& err) {
  const std::string temp = path + ".NEW";
  platform::File file;
  size_t written = 0;
  int rc = file.Create(temp);
  if (rc == platform::kErrNone) rc = file.Write(data.data(), data.size(), &written);
  if (rc == platform::kErrNone && written != data.size()) rc = platform::kErrDiskFull;
  if (rc == platform::kErrNone) rc = file.Sync();
  const int close_rc = file.IsOpen() ? file.Close() : platform::kErrNone;
  if (rc == platform::kErrNone) rc = close_rc;
  if (rc == platform::kErrNone) rc = platform::ReplaceFile(temp, path);
  if (rc != platform::kErrNone) {
    platform::DeleteFile(temp);
    err << path << ": " << Cp1252ToUtf8(IoErrorMessage(rc)) << "\n";
    return 1;
  }
  return 0;
}

// The index file of a data file: its extension replaced by ".X0".
std::string IndexFileOf(const std::string& data_file) {
  const size_t slash = data_file.rfind(platform::kPathSeparator);
  const size_t dot = data_file.rfind('.');
  const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (has_ext ? data_file.substr(0, dot) : data_file) + ".X0";
}

// One half of a pair at `at` of `w`: a letter A to Z (1 to 26), "." (0) or a
// number 0 to 255 in brackets; false when there is none.
bool ParsePairByte(const std::string& w, size_t& at, uint8_t* value) {
  if (at >= w.size()) return false;
  const char c = w[at];
  if (c == '.' || (c >= 'A' && c <= 'Z')) {
    *value = c == '.' ? 0 : static_cast<uint8_t>(c - 'A' + 1);
    ++at;
    return true;
  }
  const size_t close = w.find(']', at);
  int32_t n = 0;
  if (c != '[' || close == std::string::npos || close == at + 1 || close > at + 4 ||
      !ParseInt(w.substr(at + 1, close - at - 1), &n) || n < 0 || n > 255 ||
      w[at + 1] == '+' || w[at + 1] == '-') {
    return false;
  }
  *value = static_cast<uint8_t>(n);
  at = close + 1;
  return true;
}

// `text_form`: the record becomes a text line, which holds a pair only as two
// letters or as nothing; any other pair is refused rather than lost.
void ParsePairs(const std::string& text, MiniRecord& rec, bool text_form) {
  const std::vector<std::string> words = SplitWords(text);
  if (words.size() > static_cast<size_t>(kMiniPairCount)) throw LineError{"more than 32 pairs"};
  for (size_t j = 0; j < words.size(); ++j) {
    const std::string& w = words[j];
    size_t at = 0;
    if (!ParsePairByte(w, at, &rec.Pairs[j][0]) || !ParsePairByte(w, at, &rec.Pairs[j][1]) ||
        at != w.size()) {
      throw LineError{"pair \"" + w + "\" is not two of A to Z, \".\" or [0] to [255]"};
    }
    const auto letter = [](uint8_t b) { return b >= 1 && b <= 26; };
    const bool empty = rec.Pairs[j][0] == 0 && rec.Pairs[j][1] == 0;
    if (text_form && !empty && !(letter(rec.Pairs[j][0]) && letter(rec.Pairs[j][1]))) {
      throw LineError{"pair \"" + w + "\" cannot be stored in a text line (only with --binary)"};
    }
  }
}

// A one-character field as a text: a blank is no character.
std::string Trimmed(char c) { return c == ' ' ? std::string() : std::string(1, c); }

// A text line keeps texts without control characters and without blanks at
// either end; anything else is refused rather than changed.
void CheckTextForm(const std::string& cp1252, const char* what) {
  for (char c : cp1252) {
    if (static_cast<unsigned char>(c) < ' ') {
      throw LineError{std::string(what) + " holds a control character: a text line cannot store it (only with --binary)"};
    }
  }
  if (!cp1252.empty() && (cp1252.front() == ' ' || cp1252.back() == ' ')) {
    throw LineError{std::string(what) + " begins or ends with a blank: a text line cannot store it (only with --binary)"};
  }
}

}  // namespace

int MakeMini(const std::string& input, const std::string& source, const std::string& out_path,
             bool binary, std::ostream& err) {
  std::map<int32_t, std::string> records;
  const bool ok = ForEachLine(
      input, source,
      [&](const std::vector<std::string>& f) {
        if (f.size() < 4) throw LineError{"needs at least recnr;badge;initial;name"};
        if (f.size() > 8 + 3 * static_cast<size_t>(kMiniInfoCount)) throw LineError{"too many fields"};
        MiniRecord rec{};
        rec.RecNr = IntField(f, 0, "recnr", 1, kMaxRecNo, -1);
        if (rec.RecNr < 0) throw LineError{"recnr missing"};
        rec.AuswNr = IntField(f, 1, "badge", 0, 999999999, -1);
        if (rec.AuswNr < 0) throw LineError{"badge missing"};
        const bool text_form = !binary;
        rec.Initial = CharField(f, 2, "initial");
        if (text_form) CheckTextForm(Trimmed(rec.Initial), "initial");
        SetMiniText(rec.Name, TextField(f, 3, "name", kMiniTextLength));
        if (text_form) CheckTextForm(MiniTextOf(rec.Name), "name");
        rec.Used = static_cast<uint8_t>(IntField(f, 4, "used", 0, 1, 1));
        rec.Changed = static_cast<uint8_t>(IntField(f, 5, "changed", 0, 1, 0));
        TDateTime stamp = 0;
        if (!Field(f, 6).empty() && !ParseDateTime(f[6], &stamp)) {
          throw LineError{"stamp \"" + f[6] + "\" is not dd.mm.yyyy hh:mm"};
        }
        rec.Stamp = stamp;
        ParsePairs(Field(f, 7), rec, text_form);
        for (size_t i = 0; i < static_cast<size_t>(kMiniInfoCount); ++i) {
          const size_t at = 8 + 3 * i;
          SetMiniText(rec.InfoText[i], TextField(f, at, "info text", kMiniTextLength));
          if (text_form) CheckTextForm(MiniTextOf(rec.InfoText[i]), "info text");
          rec.InfoFlag[i] = CharField(f, at + 1, "info flag");
          if (text_form) CheckTextForm(Trimmed(rec.InfoFlag[i]), "info flag");
          rec.InfoVal[i] = IntField(f, at + 2, "info value", -999999999, 999999999, 0);
        }
        std::string stored(kMiniRecSize, '\0');
        try {
          EncodeMiniRecord(rec, !binary, stored.data());
        } catch (const Exception& e) {
          throw LineError{Cp1252ToUtf8(e.Message())};
        }
        AddRecord(records, rec.RecNr, stored);
      },
      err);
  if (!ok) return 1;
  // Slot 0 holds no person: it stays blank, also in a file without persons.
  records.emplace(0, BlankSlot(kMiniRecSize));
  if (WriteOut(out_path, Slots(records, kMiniRecSize), err) != 0) return 1;
  // An index file beside it orders the old data; the server builds a new one.
  const std::string index = IndexFileOf(out_path);
  const int rc = platform::DeleteFile(index);
  if (rc != platform::kErrNone && rc != platform::kErrFileNotFound) {
    err << index << ": " << Cp1252ToUtf8(IoErrorMessage(rc)) << "\n";
    return 1;
  }
  return 0;
}

int MakePlan(const std::string& input, const std::string& source, const std::string& out_path,
             std::ostream& err) {
  std::map<int32_t, std::string> records;
  const bool ok = ForEachLine(
      input, source,
      [&](const std::vector<std::string>& f) {
        if (f.size() != 4) throw LineError{"needs recnr;startdate;defaultmodel;daymodels"};
        TZutPlanRecord rec{};
        const int32_t rec_no = IntField(f, 0, "recnr", 0, kMaxRecNo, -1);
        if (rec_no < 0) throw LineError{"recnr missing"};
        TDateTime start = 0;
        if (!f[1].empty() && !ParseDateTime(f[1], &start)) {
          throw LineError{"startdate \"" + f[1] + "\" is not dd.mm.yyyy"};
        }
        rec.StartDate = start;
        uint8_t entry = 0;
        if (!f[2].empty() && !ParseModelByte(f[2], &entry)) {
          throw LineError{"defaultmodel \"" + f[2] + "\" is not a model 0..127 (with * for a special day)"};
        }
        rec.DefaultModel = entry;
        const std::vector<std::string> days = SplitWords(f[3]);
        if (days.size() > static_cast<size_t>(kZutPlanDays)) throw LineError{"more than 360 days"};
        for (size_t d = 0; d < days.size(); ++d) {
          if (!ParseModelByte(days[d], &rec.DayModels[d])) {
            throw LineError{"day model \"" + days[d] + "\" is not a model 0..127 (with * for a special day)"};
          }
        }
        rec.DayCount = static_cast<int32_t>(days.size());
        std::string stored(kZutPlanRecSize, '\0');
        std::memcpy(stored.data(), &rec, sizeof rec);
        AddRecord(records, rec_no, stored);
      },
      err);
  if (!ok) return 1;
  return WriteOut(out_path, Slots(records, kZutPlanRecSize), err);
}

int MakeModel(const std::string& input, const std::string& source, const std::string& out_path,
              std::ostream& err) {
  std::map<int32_t, std::string> records;
  const bool ok = ForEachLine(
      input, source,
      [&](const std::vector<std::string>& f) {
        if (f.size() != 1 + static_cast<size_t>(kZutModDays)) {
          throw LineError{"needs model;mon;tue;wed;thu;fri;sat;sun;special"};
        }
        TZutModRecord rec{};
        const int32_t rec_no = IntField(f, 0, "model", 0, kMaxRecNo, -1);
        if (rec_no < 0) throw LineError{"model missing"};
        for (int d = 0; d < kZutModDays; ++d) {
          const std::string& w = f[static_cast<size_t>(d) + 1];
          if (w.empty()) continue;  // the all-zero window: 00:00 only
          const size_t dash = w.find('-');
          int32_t from = 0;
          int32_t to = 0;
          if (dash == std::string::npos || !ParseMinutes(w.substr(0, dash), &from) ||
              !ParseMinutes(w.substr(dash + 1), &to)) {
            throw LineError{"window \"" + w + "\" is not hh:mm-hh:mm"};
          }
          rec.FromMinute[d] = static_cast<int16_t>(from);
          rec.ToMinute[d] = static_cast<int16_t>(to);
        }
        std::string stored(kZutModRecSize, '\0');
        std::memcpy(stored.data(), &rec, sizeof rec);
        AddRecord(records, rec_no, stored);
      },
      err);
  if (!ok) return 1;
  return WriteOut(out_path, Slots(records, kZutModRecSize), err);
}

}  // namespace korterm_data
