// TMinistamm: the mini master data and its two stored forms.
#include "data/CMinistamm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/UDateTime.h"
#include "common/UErrors.h"
#include "common/UHelpers.h"
#include "common/UTexts.h"
#include "config/CKonfigTerm.h"
#include "platform/File.h"

// Null until assigned elsewhere; the functions here do not use it.
std::unique_ptr<TMinistamm> Ministamm;

namespace {

// 630 columns: 59 for the fixed fields, 12 × 41 for the further fields from column 60, 64 pair
// columns from 552 to 615, and 15 blanks.
constexpr int kLineLength = kMiniRecSize - 2;  // the text line without CR LF
// 30 text columns, 1 flag column and 10 value columns; 60 + 12 × 41 = 552, the first pair column.
constexpr int kInfoColumns = 41;               // text, flag and value of one further field
constexpr int kFirstInfoColumn = 60;
constexpr int kFirstPairColumn = 552;
constexpr int32_t kMaxRecNr = 9999;
constexpr int32_t kMaxAuswNr = 999999999;
constexpr int32_t kMaxInfoVal = 999999999;
constexpr int kMinYear = 1899;
constexpr int kMaxYear = 3000;

std::string NotBetween(const char* field, int32_t low, int32_t high) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%s ist nicht zwischen %d und %d", field, static_cast<int>(low),
                static_cast<int>(high));
  return buf;
}

[[noreturn]] void Invalid(const std::string& reason) {
  throw Exception(std::string(texts::kInvalidMiniFormat) + ": " + reason);
}

// Decimal text of a 32-bit integer: leading blanks, an optional sign, digits.
bool ParseDecimal(const std::string& s, int32_t* value) {
  size_t i = s.find_first_not_of(' ');
  if (i == std::string::npos) return false;
  if (s[i] == '+' || s[i] == '-') ++i;
  if (i >= s.size()) return false;
  for (size_t k = i; k < s.size(); ++k) {
    if (s[k] < '0' || s[k] > '9') return false;
  }
  return TryStrToInt(s, value);
}

// The columns of a text record, counted from 1. The line ends at a zero byte:
// columns behind it are absent.
class TextLine {
 public:
  // The line stops at the first zero byte or after 630 bytes, whichever comes first; CR LF lies
  // beyond and is never part of it.
  explicit TextLine(const unsigned char* raw) {
    const auto* end = std::find(raw, raw + kLineLength, 0);
    line_.assign(reinterpret_cast<const char*>(raw), static_cast<size_t>(end - raw));
  }

  std::string Columns(int first, int width) const {
    const auto start = static_cast<size_t>(first - 1);
    // A column past the end of the line gives an empty string, which Int then rejects as not a
    // number.
    if (start >= line_.size()) return {};
    return line_.substr(start, static_cast<size_t>(width));
  }
  char Column(int col) const {
    const auto at = static_cast<size_t>(col - 1);
    return at < line_.size() ? line_[at] : '\0';
  }
  std::string Trimmed(int first, int width) const {
    std::string s = Columns(first, width);
    const size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
  }
  // Errors come in two kinds: a column that is not a number raises EConvertError naming the field,
  // and a number outside low..high raises Exception with NotBetween's text.
  int32_t Int(int first, int width, const char* field, int32_t low, int32_t high) const {
    const std::string s = Columns(first, width);
    int32_t value = 0;
    if (!ParseDecimal(s, &value)) {
      char conversion[96];
      std::snprintf(conversion, sizeof conversion, texts::kNotAnInteger, s.c_str());
      // "%s (%s)": the conversion's message and the field name.
      throw EConvertError(std::string(conversion) + " (" + field + ")");
    }
    if (value < low || value > high) throw Exception(NotBetween(field, low, high));
    return value;
  }

 private:
  std::string line_;
};

void DecodeText(const unsigned char* raw, MiniRecord& rec) {
  const TextLine line(raw);
  rec.RecNr = line.Int(1, 4, "RecNr", 0, kMaxRecNr);
  rec.AuswNr = line.Int(5, 10, "AuswNr", 0, kMaxAuswNr);
  rec.Initial = line.Column(15);
  SetMiniText(rec.Name, line.Trimmed(16, kMiniTextLength));
  DateTimeParts stamp;
  // The date is checked before hour and minute are read, so an impossible day such as 31 in month
  // 2 fails as an invalid date. The second TryEncodeDateTime then checks the whole stamp.
  stamp.day = line.Int(46, 2, "Tag", 1, 31);
  stamp.month = line.Int(48, 2, "Monat", 1, 12);
  stamp.year = line.Int(50, 4, "Jahr", kMinYear, kMaxYear);
  TDateTime date = 0;
  if (!TryEncodeDateTime(stamp, &date)) throw EConvertError(texts::kInvalidDate);
  stamp.minute = line.Int(56, 2, "Minute", 0, 59);
  stamp.hour = line.Int(54, 2, "Stunde", 0, 23);
  if (!TryEncodeDateTime(stamp, &date)) throw EConvertError(texts::kInvalidDate);
  rec.Stamp = date;  // a packed field: no pointer to it
  rec.Changed = line.Int(58, 1, "Changed", 0, 1) == 1 ? 1 : 0;
  rec.Used = line.Int(59, 1, "Used", 0, 1) == 1 ? 1 : 0;
  for (int i = 0; i < kMiniInfoCount; ++i) {
    const int col = kFirstInfoColumn + kInfoColumns * i;
    SetMiniText(rec.InfoText[i], line.Trimmed(col, kMiniTextLength));
    rec.InfoFlag[i] = line.Column(col + 30);
    const std::string field = "InfoVal" + std::to_string(i + 1);
    rec.InfoVal[i] = line.Int(col + 31, 10, field.c_str(), -kMaxInfoVal, kMaxInfoVal);
  }
  for (int j = 0; j < kMiniPairCount; ++j) {
    const int col = kFirstPairColumn + 2 * j;
    // Subtracting 64 maps 'A'..'Z' to 1..26. A blank becomes 224 in uint8_t, so two blanks give
    // the cleared pair 0,0. A pair with only one value above 26 keeps both values as computed.
    const auto first = static_cast<uint8_t>(static_cast<uint8_t>(line.Column(col)) - 64);
    const auto second = static_cast<uint8_t>(static_cast<uint8_t>(line.Column(col + 1)) - 64);
    const bool cleared = first > 26 && second > 26;
    rec.Pairs[j][0] = cleared ? 0 : first;
    rec.Pairs[j][1] = cleared ? 0 : second;
  }
}

// A single character column: characters below space are written as a space.
char Printable(char c) { return static_cast<unsigned char>(c) < ' ' ? ' ' : c; }

// A text column: cut to `width`, padded with spaces; a zero byte would end the
// line for the reader, so it is written as a space.
void AppendText(std::string& line, const std::string& text, size_t width) {
  // `width - cut.size()` cannot go negative because the text is cut to width first.
  std::string cut = text.substr(0, width);
  std::replace(cut.begin(), cut.end(), '\0', ' ');
  line += cut;
  line.append(width - cut.size(), ' ');
}

// A number right-aligned in `width` columns ("%<width>d").
void AppendInt(std::string& line, int width, int32_t value) {
  char buf[32];
  // The bounds CheckEncodable enforces keep each number within its width: 9999 in 4 columns,
  // -999999999 in 10.
  std::snprintf(buf, sizeof buf, "%*d", width, static_cast<int>(value));
  line += buf;
}

void CheckBounds(int32_t value, const char* field, int32_t low, int32_t high) {
  if (value < low || value > high) Invalid(NotBetween(field, low, high));
}

// A record that the text decoder would reject is not written at all.
void CheckEncodable(const MiniRecord& rec, std::string* stamp) {
  CheckBounds(rec.RecNr, "RecNr", 0, kMaxRecNr);
  CheckBounds(rec.AuswNr, "AuswNr", 0, kMaxAuswNr);
  for (int i = 0; i < kMiniInfoCount; ++i) {
    const std::string field = "InfoVal" + std::to_string(i + 1);
    CheckBounds(rec.InfoVal[i], field.c_str(), -kMaxInfoVal, kMaxInfoVal);
  }
  DateTimeParts parts;
  if (!FormatStamp(rec.Stamp, stamp) || !TryDecodeDateTime(rec.Stamp, &parts) ||
      parts.year < kMinYear || parts.year > kMaxYear) {
    Invalid(texts::kInvalidDate);
  }
}

std::string EncodeText(const MiniRecord& rec) {
  std::string stamp;
  CheckEncodable(rec, &stamp);
  std::string line;
  line.reserve(kMiniRecSize);
  AppendInt(line, 4, rec.RecNr);
  AppendInt(line, 10, rec.AuswNr);
  line += Printable(rec.Initial);
  AppendText(line, MiniTextOf(rec.Name), kMiniTextLength);
  line += stamp;
  AppendInt(line, 1, BoolToInt(rec.Changed != 0));
  AppendInt(line, 1, BoolToInt(rec.Used != 0));
  for (int i = 0; i < kMiniInfoCount; ++i) {
    AppendText(line, MiniTextOf(rec.InfoText[i]), kMiniTextLength);
    line += Printable(rec.InfoFlag[i]);
    AppendInt(line, 10, rec.InfoVal[i]);
  }
  for (const auto& pair : rec.Pairs) {
    // Only a pair with both values in 1..26 is written as letters; anything else becomes two
    // blanks, which the decoder reads back as 0,0.
    const bool letters = pair[0] >= 1 && pair[0] <= 26 && pair[1] >= 1 && pair[1] <= 26;
    line += letters ? static_cast<char>('A' + pair[0] - 1) : ' ';
    line += letters ? static_cast<char>('A' + pair[1] - 1) : ' ';
  }
  // 615 columns plus 15 blanks make the 630-column line, and CR LF brings it to kMiniRecSize.
  line.append(15, ' ');
  line += "\r\n";
  return line;
}

}  // namespace

std::string MiniTextOf(const MiniText& text) {
  // A length byte above 30 is capped, so the read never runs past the 31-byte array.
  const size_t length = std::min<size_t>(text[0], kMiniTextLength);
  return std::string(reinterpret_cast<const char*>(text + 1), length);
}

void SetMiniText(MiniText& text, const std::string& value) {
  const size_t length = std::min<size_t>(value.size(), kMiniTextLength);
  // The whole array is zeroed first, so bytes behind the characters are always 0.
  std::memset(text, 0, sizeof(MiniText));
  text[0] = static_cast<uint8_t>(length);
  std::memcpy(text + 1, value.data(), length);
}

bool IsMiniTextForm(const void* raw) {
  const auto* p = static_cast<const unsigned char*>(raw);
  // Only the last two bytes decide the form; a binary record whose bytes 630 and 631 happen to be
  // CR LF is read as text.
  return p[kMiniRecSize - 2] == '\r' && p[kMiniRecSize - 1] == '\n';
}

void DecodeMiniRecord(const void* raw, MiniRecord* out) {
  const auto* p = static_cast<const unsigned char*>(raw);
  MiniRecord rec{};
  if (IsMiniTextForm(p)) {
    // Column 4 is the last column of the right-aligned RecNr and must hold a digit; this rejects
    // other text early.
    if (p[3] < '0' || p[3] > '9') throw Exception(texts::kInvalidMiniFormat);
    try {
      DecodeText(p, rec);
    } catch (const Exception& e) {
      Invalid(e.Message());
    }
  } else {
    // The binary form is taken as the image of MiniRecord; only RecNr is checked.
    std::memcpy(&rec, p, sizeof rec);
    if (rec.RecNr < 0 || rec.RecNr > kMaxRecNr) throw Exception(texts::kInvalidMiniFormat);
  }
  *out = rec;
}

void EncodeMiniRecord(const MiniRecord& rec, bool ascii, void* raw) {
  if (!ascii) {
    // Only RecNr is checked for the binary form; other fields are copied as they are.
    CheckBounds(rec.RecNr, "RecNr", 0, kMaxRecNr);
    std::memcpy(raw, &rec, sizeof rec);
    return;
  }
  const std::string line = EncodeText(rec);
  std::memcpy(raw, line.data(), kMiniRecSize);
}

TMinistamm::TMinistamm(const std::string& path, const TKonfigTerm& konfig, platform::Clock& clock)
    : TIndexedFile(AddBackslash(path), "MINI01", "DAT", 1, 1, clock), konfig_(konfig) {
  MinRec = 1;
  MaxRec = kMaxRecNr;
  RecSize = kMiniRecSize;
  DiskRecSize = kMiniRecSize;
  UserRecSize = kMiniRecSize;
  OnInitRecord = [this](TFile&, void* raw, void* user, int32_t, int32_t, int32_t rec_no) {
    InitMiniRecord(raw, user, rec_no);
  };
  Open(0);
}

void TMinistamm::InitMiniRecord(void* raw, void* user, int32_t rec_no) const {
  for (void* buffer : {raw, user}) {
    // Either buffer may be null. Only RecNr, AuswNr and Used are set, so a fresh record counts as
    // unused with badge 0.
    if (buffer == nullptr) continue;
    auto* rec = static_cast<MiniRecord*>(buffer);
    rec->RecNr = rec_no;
    rec->AuswNr = 0;
    rec->Used = 0;
  }
}

void TMinistamm::Open(int32_t station_no) {
  StationNo = station_no;
  // Station 7 gives MINI07, and station 0 or below gives MINI01.
  BaseName = "MINI" + IfStr(station_no > 0, ZeroPad(station_no, 2), "01");
  SelectFile(0, 0, 0);
  if (MaxRec < 0) MaxRec = 0;
  if (station_no <= 0) return;
  // The file time is taken before the reload and passed to NoteLoaded afterwards, so a change made
  // during loading is still seen as newer.
  const TDateTime age = FileTimeOf(FileName, false);
  Reload(FileName, false);
  NoteLoaded(age);  // the first lookup need not load the same data again
}

void TMinistamm::MeasureRecords() {
  // One record's worth of bytes is subtracted: a file of 6320 bytes gives MaxRec 9. A result below
  // 0 is raised to 0.
  MaxRec = std::max(FileSizeOf(GetFileName(0, 0, 0), true) / kMiniRecSize - 1, 0);
}

void TMinistamm::Reload(const std::string& file_name, bool rebuild) {
  // A rebuild after damaged data keeps the count: it runs over empty records.
  if (!rebuild && StationNo > 0) MeasureRecords();
  TIndexedFile::Reload(file_name, rebuild);
}

void TMinistamm::FindByBadge(MiniRecord& rec, int32_t badge) {
  const MiniRecord passed = rec;
  // RecNr 0 matches no stored record in CompareKeys's first test, because records start at 1. Used
  // 1 places the key among the used records.
  rec.RecNr = 0;
  rec.AuswNr = badge;
  rec.Used = 1;
  int32_t pos = 0;
  if (Find(&rec, 0, pos)) {
    ReadAt(RawBuf.data(), &rec, pos, 0);
    // The record found is checked again, because Find may report a hit whose badge or use differs
    // from the key.
    if (rec.AuswNr == badge && rec.Used != 0) return;
  }
  // Only a used record with this very badge counts; otherwise the caller gets
  // back what it passed.
  rec = passed;
  rec.RecNr = 0;
  rec.AuswNr = badge;
  rec.Used = 0;
}

void TMinistamm::DecodeRecord(const void* raw, void* user, int32_t, int32_t, int32_t) {
  MiniRecord rec{};
  try {
    DecodeMiniRecord(raw, &rec);
  } catch (const Exception& e) {
    // DropDamagedData always raises, so the copy below runs only after a successful decode.
    DropDamagedData(e.Message());
  }
  std::memcpy(user, &rec, sizeof rec);
}

void TMinistamm::EncodeRecord(void* raw, const void* user, int32_t, int32_t, int32_t) {
  MiniRecord rec;
  std::memcpy(&rec, user, sizeof rec);
  // The form is chosen from ASCIIFormat at each encode, so a change of the setting applies to the
  // next write.
  EncodeMiniRecord(rec, konfig_.ASCIIFormat, raw);
}

int16_t TMinistamm::CompareKeys(const void* rec, const void* key, int32_t) {
  const auto& r = *static_cast<const MiniRecord*>(rec);
  const auto& k = *static_cast<const MiniRecord*>(key);
  // Records with the same RecNr compare equal before use and badge are looked at.
  if (r.RecNr == k.RecNr) return 0;
  const bool r_used = r.Used != 0;
  const bool k_used = k.Used != 0;
  if (r_used && !k_used) return -1;
  if (!r_used && k_used) return 1;
  // Example: a used record with badge 5 against a used key with badge 9 gives -1, meaning the
  // record sorts before the key.
  if (k.AuswNr < r.AuswNr) return 1;
  if (k.AuswNr > r.AuswNr) return -1;
  return 0;
}

void TMinistamm::DropDamagedData(const std::string& message) {
  const int rc = platform::DeleteFile(GetFileName(0, 0, 0));
  // A file that cannot be deleted would fail the rebuild again at the same
  // record, without end: report the record and keep the data.
  if (rc != platform::kErrNone && rc != platform::kErrFileNotFound) throw Exception(message);
  // The data file is gone, so the forced rebuild runs over records that decode as empty.
  Reload("", true);
  throw Exception(message + "\r\n" + texts::kOldMiniDeleted);
}
