/*
 * Tests the 632-byte station record codec and the station file class built on it. A record is
 * stored either as fixed-width text columns ending in CR LF or as a binary image of the record
 * struct. Decoding checks each column and refuses to touch the output on failure, and encoding
 * refuses values that would not read back. The fixture opens a station file over a fake clock and
 * a terminal configuration. The cases then check the badge index (.X0) and its reloads when the
 * data file's time-stamp moves, and that damaged data is deleted or replaced by its backup.
 */
#include "data/CMinistamm.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/UDateTime.h"
#include "common/UTexts.h"
#include "config/CKonfigTerm.h"
#include "platform/FakeClock.h"
#include "tests/support/TestSupport.h"

using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::SetFileTime;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

const std::string kInvalid = texts::kInvalidMiniFormat;
const std::string kDeleted = texts::kOldMiniDeleted;

// Reports a test failure and returns 0 when the parts do not form a valid date-time.
TDateTime At(int y, int mo, int d, int h, int mi) {
  TDateTime t = 0;
  EXPECT_TRUE(TryEncodeDateTime({y, mo, d, h, mi, 0, 0}, &t));
  return t;
}

std::string Pad(const std::string& s, size_t width) { return s + std::string(width - s.size(), ' '); }

// The message expected when a column does not convert to an integer, with the field name in
// parentheses.
std::string NotAnInteger(const std::string& text, const std::string& field) {
  return "'" + text + "' ist kein g\xFCltiger Integerwert (" + field + ")";
}

// The worked text record, column by column: record 7, badge 4711, initial M,
// name Mustermann, 07.03.2024 08:05, not changed, used, further fields 1 and 12
// filled, pair 1 = A B.
std::string ExampleLine() {
  std::string line = "   7" "      4711" "M" + Pad("Mustermann", 30) + "070320240805" "0" "1";
  line += Pad("Abteilung 3", 30) + "X" + "        42";
  for (int i = 2; i <= 11; ++i) line += Pad("", 30) + " " + "         0";
  // The leading blanks of this text are trimmed on decode, so re-encoding the example differs from
  // the line only in this field.
  line += Pad("  Letzte", 30) + "Z" + "-999999999";
  // Letters map to codes from A = 1 to Z = 26, so "AB" becomes pair 1 = 1, 2, and the blank pairs
  // behind it decode as 0, 0.
  line += "AB" + std::string(62, ' ');
  line += std::string(15, ' ') + "\r\n";
  return line;
}

// Overwrites the text from column `col` (counted from 1).
std::string Patch(std::string line, int col, const std::string& text) {
  // col is 1-based, so column 46, the first stamp column, is index 45.
  line.replace(static_cast<size_t>(col - 1), text.size(), text);
  return line;
}

MiniRecord Decode(const std::string& stored) {
  EXPECT_EQ(stored.size(), 632u);
  MiniRecord rec{};
  DecodeMiniRecord(stored.data(), &rec);
  return rec;
}

// Returns the decoder's message, or "(decoded)" when the bytes were accepted.
std::string DecodeError(const std::string& stored) {
  MiniRecord rec{};
  try {
    DecodeMiniRecord(stored.data(), &rec);
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(decoded)";
}

// Every person gets the same stamp, so encoded lines differ only in the fields a test sets. The
// initial is the name's first character, or a blank for an empty name.
MiniRecord Person(int32_t rec_nr, int32_t badge, const std::string& name, bool used = true) {
  MiniRecord rec{};
  rec.RecNr = rec_nr;
  rec.AuswNr = badge;
  rec.Initial = name.empty() ? ' ' : name[0];
  SetMiniText(rec.Name, name);
  rec.Stamp = At(2024, 1, 2, 3, 4);
  rec.Used = used ? 1 : 0;
  return rec;
}

std::string Stored(const MiniRecord& rec, bool ascii) {
  std::string out(632, '\0');
  EncodeMiniRecord(rec, ascii, out.data());
  return out;
}

// The layout of a blank text slot. WriteData puts one in front of each data file as slot 0.
std::string BlankSlot() { return std::string(630, ' ') + "\r\n"; }

// Stores v little-endian at byte offset at, the layout the binary form is read with.
void StoreLE32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}

TEST(MiniRecordText, DecodesTheWorkedExample) {
  const std::string line = ExampleLine();
  ASSERT_EQ(line.size(), 632u);
  const MiniRecord rec = Decode(line);
  EXPECT_EQ(rec.RecNr, 7);
  EXPECT_EQ(rec.AuswNr, 4711);
  EXPECT_EQ(rec.Initial, 'M');
  EXPECT_EQ(MiniTextOf(rec.Name), "Mustermann");
  EXPECT_EQ(double{rec.Stamp}, At(2024, 3, 7, 8, 5));
  EXPECT_EQ(rec.Changed, 0);
  EXPECT_EQ(rec.Used, 1);
  EXPECT_EQ(MiniTextOf(rec.InfoText[0]), "Abteilung 3");
  EXPECT_EQ(rec.InfoFlag[0], 'X');
  EXPECT_EQ(rec.InfoVal[0], 42);
  EXPECT_EQ(MiniTextOf(rec.InfoText[5]), "");
  EXPECT_EQ(rec.InfoFlag[5], ' ');
  EXPECT_EQ(MiniTextOf(rec.InfoText[11]), "Letzte");
  EXPECT_EQ(rec.InfoFlag[11], 'Z');
  EXPECT_EQ(rec.InfoVal[11], -999999999);
  EXPECT_EQ(rec.Pairs[0][0], 1);
  EXPECT_EQ(rec.Pairs[0][1], 2);
  EXPECT_EQ(rec.Pairs[31][0], 0);
  // Reserved2 (82 bytes) has no text columns and comes back zeroed.
  const std::vector<uint8_t> zeros(82, 0);
  EXPECT_EQ(std::memcmp(rec.Reserved2, zeros.data(), zeros.size()), 0);
}

TEST(MiniRecordText, EncodesTheWorkedExampleBackToTheSameLine) {
  const std::string line = ExampleLine();
  // 60 + 41 * 11 = 511 is the first column of the twelfth info text, the trimmed one.
  EXPECT_EQ(Stored(Decode(line), true), Patch(line, 60 + 41 * 11, Pad("Letzte", 30)));
}

// Each case breaks one column of the example line. A blank inside the record number yields the
// bare format message, and every other case names the field and its range. "9999999999" overflows
// and so is not an integer, and hex notation and trailing blanks are rejected. "3102" sets day 31
// of month 2, and the longer case sets 29 February in a non-leap year.
TEST(MiniRecordText, ChecksEveryColumnRule) {
  const std::string line = ExampleLine();
  const std::string bounds = kInvalid + ": ";
  struct Case {
    std::string stored;
    std::string message;
  } cases[] = {
      {Patch(line, 4, " "), kInvalid},
      {Patch(line, 1, "  -1"), bounds + "RecNr ist nicht zwischen 0 und 9999"},
      {Patch(line, 5, "        -1"), bounds + "AuswNr ist nicht zwischen 0 und 999999999"},
      {Patch(line, 5, "1000000000"), bounds + "AuswNr ist nicht zwischen 0 und 999999999"},
      {Patch(line, 5, "9999999999"), bounds + NotAnInteger("9999999999", "AuswNr")},
      {Patch(line, 5, "      $1FF"), bounds + NotAnInteger("      $1FF", "AuswNr")},
      {Patch(line, 5, "   4711   "), bounds + NotAnInteger("   4711   ", "AuswNr")},
      {Patch(line, 46, "32"), bounds + "Tag ist nicht zwischen 1 und 31"},
      {Patch(line, 46, "00"), bounds + "Tag ist nicht zwischen 1 und 31"},
      {Patch(line, 48, "13"), bounds + "Monat ist nicht zwischen 1 und 12"},
      {Patch(line, 50, "1898"), bounds + "Jahr ist nicht zwischen 1899 und 3000"},
      {Patch(line, 50, "3001"), bounds + "Jahr ist nicht zwischen 1899 und 3000"},
      {Patch(line, 46, "3102"), bounds + texts::kInvalidDate},
      {Patch(line, 46, "2902202300"), bounds + texts::kInvalidDate},
      {Patch(line, 54, "24"), bounds + "Stunde ist nicht zwischen 0 und 23"},
      {Patch(line, 56, "60"), bounds + "Minute ist nicht zwischen 0 und 59"},
      {Patch(line, 54, "2460"), bounds + "Minute ist nicht zwischen 0 und 59"},  // minute first
      {Patch(line, 46, "  "), bounds + NotAnInteger("  ", "Tag")},
      {Patch(line, 58, "2"), bounds + "Changed ist nicht zwischen 0 und 1"},
      {Patch(line, 59, "x"), bounds + NotAnInteger("x", "Used")},
      {Patch(line, 91, "         a"), bounds + NotAnInteger("         a", "InfoVal1")},
      {Patch(line, 91 + 41 * 11, "1000000000"),
       bounds + "InfoVal12 ist nicht zwischen -999999999 und 999999999"},
      // The line ends at a zero byte: the stamp columns behind it are empty.
      {Patch(line, 20, std::string(1, '\0')), bounds + NotAnInteger("", "Tag")},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.stored.size(), 632u);
    EXPECT_EQ(DecodeError(c.stored), c.message) << c.message;
  }
}

// Decoding writes nothing into the output record until every column has passed, so a failure
// leaves the caller's record as it was.
TEST(MiniRecordText, FailedDecodeLeavesTheRecordUnchanged) {
  MiniRecord rec = Person(3, 33, "Alt");
  const MiniRecord before = rec;
  EXPECT_THROW(DecodeMiniRecord(Patch(ExampleLine(), 46, "32").data(), &rec), Exception);
  EXPECT_EQ(std::memcmp(&rec, &before, sizeof rec), 0);
}

TEST(MiniRecordText, AcceptsSignsAndBlanksAndTrimsTexts) {
  // A plus sign and leading zeros are accepted, and text fields are trimmed at both ends.
  std::string line = Patch(ExampleLine(), 5, "+000004711");
  line = Patch(line, 16, Pad("   Hans Peter  ", 30));
  const MiniRecord rec = Decode(line);
  EXPECT_EQ(rec.AuswNr, 4711);
  EXPECT_EQ(MiniTextOf(rec.Name), "Hans Peter");
}

TEST(MiniRecordText, DecodesLetterPairs) {
  struct Case {
    std::string columns;
    uint8_t first, second;
  } cases[] = {
      {"A ", 1, 224},  // only a pair whose two codes both exceed 26 is cleared
      {" A", 224, 1}, {"  ", 0, 0}, {"AZ", 1, 26}, {"@A", 0, 1}, {"aa", 0, 0}, {"ZY", 26, 25},
  };
  // Pair 5 starts at column 552 + 2 * 5 = 562. A blank or a lower-case letter gives a code outside
  // 1 to 26, shown as 224 or 0 in these cases.
  for (const Case& c : cases) {
    const MiniRecord rec = Decode(Patch(ExampleLine(), 552 + 2 * 5, c.columns));
    EXPECT_EQ(rec.Pairs[5][0], c.first) << c.columns;
    EXPECT_EQ(rec.Pairs[5][1], c.second) << c.columns;
  }
}

// Encoding writes a control character or a zero byte as a blank in a one-column field, while 0xFC
// is kept. A zero inside the name becomes a blank, and a 40-character text is cut to its 30
// columns.
TEST(MiniRecordText, EncodesCharactersPairsAndTextsToTheirColumns) {
  MiniRecord rec = Person(12, 999999999, "");
  rec.Initial = '\x01';
  rec.InfoFlag[0] = '\0';
  rec.InfoFlag[1] = '\xFC';
  SetMiniText(rec.Name, std::string("Sch\0n", 5));
  SetMiniText(rec.InfoText[2], std::string(40, 'x'));
  rec.InfoVal[3] = -5;
  rec.Changed = 1;
  rec.Pairs[0][0] = 26;
  rec.Pairs[0][1] = 1;
  rec.Pairs[1][0] = 1;
  rec.Pairs[1][1] = 27;
  rec.Pairs[2][0] = 0;
  rec.Pairs[2][1] = 5;
  const std::string s = Stored(rec, true);
  EXPECT_EQ(s.substr(0, 4), "  12");
  EXPECT_EQ(s.substr(4, 10), " 999999999");
  EXPECT_EQ(s[14], ' ');
  EXPECT_EQ(s.substr(15, 30), Pad("Sch n", 30));
  EXPECT_EQ(s.substr(45, 12), "020120240304");
  EXPECT_EQ(s.substr(57, 2), "11");
  EXPECT_EQ(s[59 + 30], ' ');
  EXPECT_EQ(s[59 + 41 + 30], '\xFC');
  EXPECT_EQ(s.substr(59 + 82, 30), std::string(30, 'x'));
  EXPECT_EQ(s.substr(59 + 123 + 31, 10), "        -5");
  // A pair is written only when both codes lie in 1 to 26: (26, 1) gives "ZA", while (1, 27) and
  // (0, 5) give blanks and read back as 0.
  EXPECT_EQ(s.substr(551, 6), "ZA    ");
  EXPECT_EQ(s.substr(615), std::string(15, ' ') + "\r\n");
  // What was written reads back.
  const MiniRecord back = Decode(s);
  EXPECT_EQ(back.AuswNr, 999999999);
  EXPECT_EQ(back.InfoVal[3], -5);
  EXPECT_EQ(back.Pairs[0][0], 26);
  EXPECT_EQ(back.Pairs[1][0], 0);
}

TEST(MiniRecordText, RefusesRecordsThatWouldNotReadBack) {
  const std::string bounds = kInvalid + ": ";
  struct Case {
    MiniRecord rec;
    bool ascii;
    std::string message;
  };
  std::vector<Case> cases;
  MiniRecord r = Person(10000, 1, "A");
  cases.push_back({r, true, bounds + "RecNr ist nicht zwischen 0 und 9999"});
  cases.push_back({r, false, bounds + "RecNr ist nicht zwischen 0 und 9999"});
  r = Person(-1, 1, "A");
  cases.push_back({r, false, bounds + "RecNr ist nicht zwischen 0 und 9999"});
  r = Person(1, 1000000000, "A");
  cases.push_back({r, true, bounds + "AuswNr ist nicht zwischen 0 und 999999999"});
  r = Person(1, -3, "A");
  cases.push_back({r, true, bounds + "AuswNr ist nicht zwischen 0 und 999999999"});
  r = Person(1, 1, "A");
  r.InfoVal[4] = -1000000000;
  cases.push_back({r, true, bounds + "InfoVal5 ist nicht zwischen -999999999 und 999999999"});
  r = Person(1, 1, "A");
  r.Stamp = std::numeric_limits<double>::quiet_NaN();
  cases.push_back({r, true, bounds + texts::kInvalidDate});
  r.Stamp = At(3001, 1, 1, 0, 0);
  cases.push_back({r, true, bounds + texts::kInvalidDate});
  // A refused record leaves the whole output buffer untouched, which the '#' filler shows. A
  // record number of 10000 is refused in both forms, and -1 in the binary form. A NaN stamp, or
  // one in year 3001, is refused as an invalid date.
  for (const Case& c : cases) {
    std::string out(632, '#');
    try {
      EncodeMiniRecord(c.rec, c.ascii, out.data());
      ADD_FAILURE() << "encoded: " << c.message;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_EQ(out, std::string(632, '#'));
  }
}

TEST(MiniRecordBinary, CopiesTheImageAndChecksTheRecordNumber) {
  std::string image(632, '\0');
  // Byte 630 is zero instead of CR, so the decoder takes the binary form and copies the 632 bytes
  // into the record.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + 1);
  image[630] = 0;  // not CR LF: the binary form
  StoreLE32(image, 0, 9999);
  StoreLE32(image, 4, 123456789);
  const MiniRecord rec = Decode(image);
  EXPECT_EQ(rec.RecNr, 9999);
  EXPECT_EQ(rec.AuswNr, 123456789);
  EXPECT_EQ(std::memcmp(&rec, image.data(), 632), 0);
  EXPECT_EQ(Stored(rec, false), image);

  // A record number outside 0 to 9999 fails the binary form with the bare format message, even
  // when it is negative when read as signed.
  for (uint32_t bad : {10000u, 0xFFFFFFFFu, 0x80000000u}) {
    StoreLE32(image, 0, bad);
    EXPECT_EQ(DecodeError(image), kInvalid) << bad;
  }
  // CR LF at the end always means the text form.
  StoreLE32(image, 0, 1);
  image[630] = '\r';
  image[631] = '\n';
  EXPECT_EQ(DecodeError(image).substr(0, kInvalid.size()), kInvalid);
}

// ---- the file ----

class MinistammTest : public ::testing::Test {
 protected:
  // Text form is the configured default. The STAMM directory is created up front because the tests
  // write their data files into it.
  MinistammTest() : konfig_(clock_, dir_ / "BIN", {}) {
    konfig_.ASCIIFormat = true;
    EXPECT_EQ(::mkdir(stamm_.c_str(), 0755), 0);
  }

  // Slot 0 blank, then one slot per record.
  void WriteData(const std::vector<std::string>& slots, const std::string& name = "MINI03.DAT") {
    // Slot 0 is blank in every data file, so record n is stored at offset n * 632.
    std::string data = BlankSlot();
    for (const std::string& s : slots) data += s;
    WriteFile(stamm_ + name, data);
  }
  // Moves the data file's time-stamp and the clock on, as a later delivery would.
  void Touch(long long unix_sec) {
    // The clock moves on as well, so the new time-stamp lies in the past when the next lookup
    // compares it.
    SetFileTime(stamm_ + "MINI03.DAT", unix_sec);
    clock_.Advance(10000);
  }
  std::unique_ptr<TMinistamm> OpenStation(int32_t station) {
    auto m = std::make_unique<TMinistamm>(stamm_, konfig_, clock_);
    m->Open(station);
    return m;
  }
  MiniRecord Find(TMinistamm& m, int32_t badge) {
    MiniRecord rec{};
    // The name is preset so a test can see that a lookup that finds nobody leaves the name alone.
    SetMiniText(rec.Name, "Vorher");
    m.FindByBadge(rec, badge);
    return rec;
  }
  // Returns the message of a failed Open, or "(opened)".
  std::string OpenError(int32_t station) {
    try {
      OpenStation(station);
    } catch (const Exception& e) {
      return e.Message();
    }
    return "(opened)";
  }

  TempDir dir_;
  std::string stamm_ = dir_ / "STAMM/";
  platform::FakeClock clock_{45000.0, 1000};
  TKonfigTerm konfig_;
};

TEST_F(MinistammTest, NamesTheFilesByStation) {
  struct Case {
    int32_t station;
    std::string data, index;
  } cases[] = {{3, "MINI03.DAT", "MINI03.X0"}, {123, "MINI23.DAT", "MINI23.X0"}};
  // The file name uses the station number modulo 100, so 123 gives MINI23. Open builds the .X0
  // index beside the data.
  for (const Case& c : cases) {
    auto m = OpenStation(c.station);
    EXPECT_EQ(m->FileName, stamm_ + c.data);
    EXPECT_EQ(m->StationNo, c.station);
    EXPECT_TRUE(Exists(stamm_ + c.index)) << c.index;
  }
  // Station 0 selects MINI01.DAT and loads nothing.
  TMinistamm m(dir_.Path() + "STAMM", konfig_, clock_);
  EXPECT_EQ(m.FileName, stamm_ + "MINI01.DAT");
  EXPECT_EQ(m.StationNo, 0);
  EXPECT_FALSE(Exists(stamm_ + "MINI01.X0"));
  EXPECT_FALSE(Exists(stamm_ + "MINI01.DAT"));
}

TEST_F(MinistammTest, MeasuresTheRecordsOnceAtOpen) {
  struct Case {
    int slots;  // whole file, slot 0 included; -1 for no file
    int32_t max_rec;
  } cases[] = {{-1, 0}, {1, 0}, {10, 9}};
  // MaxRec counts the slots after slot 0, and a missing file gives 0. The index is 4 bytes plus 4
  // per record, and its first byte holds the count for these small values.
  for (const Case& c : cases) {
    if (c.slots >= 0) WriteData(std::vector<std::string>(static_cast<size_t>(c.slots - 1), BlankSlot()));
    auto m = OpenStation(3);
    EXPECT_EQ(m->MaxRec, c.max_rec);
    const std::string index = ReadFile(stamm_ + "MINI03.X0");
    ASSERT_EQ(index.size(), 4u + 4u * static_cast<size_t>(c.max_rec));
    EXPECT_EQ(static_cast<unsigned char>(index[0]), c.max_rec);
    m.reset();
    std::remove((stamm_ + "MINI03.X0").c_str());
    std::remove((stamm_ + "MINI03.DAT").c_str());
  }
  // A lookup in a missing file finds nobody.
  auto m = OpenStation(3);
  EXPECT_EQ(Find(*m, 1).Used, 0);
}

class MinistammFormTest : public MinistammTest, public ::testing::WithParamInterface<int> {
 protected:
  // 0: every record as text, 1: binary, 2: alternating.
  bool Ascii(int rec_nr) const { return GetParam() == 0 || (GetParam() == 2 && rec_nr % 2 == 0); }
  std::string Slot(const MiniRecord& rec) { return Stored(rec, Ascii(rec.RecNr)); }
};

TEST_P(MinistammFormTest, FindsUsedRecordsByBadge) {
  WriteData({Slot(Person(1, 500, "Fuenfhundert")), Slot(Person(2, 100, "Hundert")),
             Slot(Person(3, 300, "Ausgetreten", false)), Slot(Person(4, 300, "Dreihundert")),
             Slot(Person(5, 100, "Doppelt")), BlankSlot(), Slot(Person(7, 999999999, "Hoch"))});
  auto m = OpenStation(3);
  ASSERT_EQ(m->MaxRec, 7);
  struct Case {
    int32_t badge;
    int32_t rec_nr;
    std::string name;
  } cases[] = {{500, 1, "Fuenfhundert"}, {100, 2, "Hundert"},   {300, 4, "Dreihundert"},
               {999999999, 7, "Hoch"},  {500, 1, "Fuenfhundert"}};
  // A badge used twice is found at its first used record (100 gives record 2, not 5). An unused
  // record is skipped, so 300 gives record 4.
  for (const Case& c : cases) {
    const MiniRecord rec = Find(*m, c.badge);
    EXPECT_EQ(rec.Used, 1) << c.badge;
    EXPECT_EQ(rec.RecNr, c.rec_nr) << c.badge;
    EXPECT_EQ(rec.AuswNr, c.badge);
    EXPECT_EQ(MiniTextOf(rec.Name), c.name);
  }
  // A miss sets Used and RecNr to 0 and AuswNr to the badge asked for, and leaves the other fields
  // as they were.
  for (int32_t badge : {0, 200, 301, 1000000000, -1}) {
    const MiniRecord rec = Find(*m, badge);
    EXPECT_EQ(rec.Used, 0) << badge;
    EXPECT_EQ(rec.RecNr, 0);
    EXPECT_EQ(rec.AuswNr, badge);
    EXPECT_EQ(MiniTextOf(rec.Name), "Vorher");
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, MinistammFormTest, ::testing::Values(0, 1, 2));

TEST_F(MinistammTest, EmptySlotsReadAsInitializedRecords) {
  std::string deleted = Stored(Person(2, 77, "Weg"), false);
  // Overwrites the record-number field with a marker, and the slot is then expected to read as
  // empty.
  StoreLE32(deleted, 0, 0x12345678);
  WriteData({Stored(Person(1, 5, "Eins"), true), deleted, std::string(632, '\0')});
  auto m = OpenStation(3);
  // An empty slot reads as an initialized record whose RecNr is the slot number and whose other
  // fields are cleared.
  for (int32_t rec_no : {2, 3}) {
    MiniRecord rec = Person(99, 99, "Alt");
    std::vector<unsigned char> raw(632, 0xEE);
    m->ReadRecord(raw.data(), &rec, 0, 0, rec_no);
    EXPECT_EQ(rec.RecNr, rec_no);
    EXPECT_EQ(rec.AuswNr, 0);
    EXPECT_EQ(rec.Used, 0);
    EXPECT_EQ(MiniTextOf(rec.Name), "");
  }
  EXPECT_EQ(Find(*m, 77).Used, 0);
}

TEST_F(MinistammTest, PersonsAddedBehindTheOldEndAreFound) {
  WriteData({Stored(Person(1, 10, "Eins"), true)});
  auto m = OpenStation(3);
  WriteData({Stored(Person(1, 10, "Eins"), true), Stored(Person(2, 20, "Neu"), true)});
  // A record appended after Open is found once the time-stamp moves, and MaxRec grows with it.
  Touch(1700000000);
  EXPECT_EQ(Find(*m, 20).Used, 1);
  EXPECT_EQ(Find(*m, 10).Used, 1);
  EXPECT_EQ(m->MaxRec, 2);
}

TEST_F(MinistammTest, FirstLookupLoadsAgainOnlyDataThatMayStillChange) {
  // Settled data is loaded once, at Open; a later delivery is still noticed.
  WriteData({Stored(Person(1, 10, "Eins"), true)});
  SetFileTime(stamm_ + "MINI03.DAT", 1600000000);
  clock_.SetNow(DateTimeFromUnix(1600000000, 0) + 1.0);
  auto m = OpenStation(3);
  // OnBusy reports a load with active set, so loads stays 0 while the index built at Open is still
  // used for data stamped well before Open.
  int loads = 0;
  m->OnBusy = [&](TCachedFile&, bool active) { loads += active ? 1 : 0; };
  EXPECT_EQ(Find(*m, 10).Used, 1);
  EXPECT_EQ(loads, 0);
  WriteData({Stored(Person(1, 10, "Eins"), true), Stored(Person(2, 20, "Neu"), true)});
  Touch(1600000100);
  EXPECT_EQ(Find(*m, 20).Used, 1);
  EXPECT_GT(loads, 0);

  // Data changed just before Open may go on changing under the same time-stamp.
  m.reset();
  WriteData({Stored(Person(1, 10, "Eins"), true)});
  SetFileTime(stamm_ + "MINI03.DAT", 1600000200);
  clock_.SetNow(DateTimeFromUnix(1600000200, 0));
  m = OpenStation(3);
  WriteData({Stored(Person(1, 10, "Eins"), true), Stored(Person(2, 30, "Spaet"), true)});
  SetFileTime(stamm_ + "MINI03.DAT", 1600000200);
  EXPECT_EQ(Find(*m, 30).Used, 1);
}

TEST_F(MinistammTest, NeverAnswersFromAnIndexOfOtherData) {
  WriteData({Stored(Person(1, 10, "Eins"), true), Stored(Person(2, 20, "Zwei"), true)});
  auto m = OpenStation(3);
  ASSERT_EQ(Find(*m, 20).Used, 1);
  // Replaced with as many slots: MINI03.X0 keeps the right count, not the order.
  WriteData({Stored(Person(1, 30, "Drei"), true), Stored(Person(2, 5, "Fuenf"), true)});
  Touch(1700000000);
  EXPECT_EQ(Find(*m, 5).RecNr, 2);
  EXPECT_EQ(Find(*m, 30).RecNr, 1);
  m.reset();
  WriteData({Stored(Person(1, 7, "Sieben"), true), Stored(Person(2, 6, "Sechs"), true)});
  m = OpenStation(3);  // a restart over the old index file
  EXPECT_EQ(Find(*m, 7).RecNr, 1);
  EXPECT_EQ(Find(*m, 6).RecNr, 2);
}

TEST_F(MinistammTest, DataThatCouldNotBeReadIsLoadedOnceItCanBe) {
  WriteData({Stored(Person(1, 10, "Eins"), true)});
  auto m = OpenStation(3);
  const std::string file = stamm_ + "MINI03.DAT";
  WriteData({Stored(Person(1, 10, "Eins"), true), Stored(Person(2, 20, "Zwei"), true)});
#ifdef _WIN32
  // Windows keeps a file from readers while a program holds it sharing nothing.
  testing_support::ExclusiveHold holder(file);
  ASSERT_TRUE(holder.Held());
#else
  ASSERT_EQ(::chmod(file.c_str(), 0), 0);
#endif
  // While the data cannot be read, every lookup throws instead of answering from a partly built
  // index. Once the file is readable again, the next lookup loads it, since the time-stamp was not
  // taken as loaded.
  Touch(1700000000);
  EXPECT_THROW(Find(*m, 20), Exception);
  clock_.Advance(10000);
  EXPECT_THROW(Find(*m, 10), Exception);  // never the answer of a half-loaded index
  // The time-stamp stays.
#ifdef _WIN32
  holder.Release();
#else
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
#endif
  EXPECT_EQ(Find(*m, 20).Used, 1);
  EXPECT_EQ(Find(*m, 10).Used, 1);
}

TEST_F(MinistammTest, DamagedRecordAtOpenDeletesTheData) {
  WriteData({Stored(Person(1, 10, "Eins"), true), Patch(ExampleLine(), 4, " "),
             Stored(Person(3, 30, "Drei"), false)});
  const std::string file = stamm_ + "MINI03.DAT";
  // The message adds the deleted notice and the record number of the damaged slot. The data file
  // is emptied, and the index is rebuilt over empty records with the old count of 3.
  EXPECT_EQ(OpenError(3),
            "-Dateifehler\r" + kInvalid + "\r\n" + kDeleted + "\r\n(" + file + ",2)");
  // An empty data file was created by the rebuild over empty records.
  EXPECT_EQ(ReadFile(file), "");
  EXPECT_EQ(ReadFile(stamm_ + "MINI03.X0").size(), 4u + 4u * 3u);
  auto m = OpenStation(3);
  EXPECT_EQ(Find(*m, 10).Used, 0);
  EXPECT_EQ(Find(*m, 30).Used, 0);
}

TEST_F(MinistammTest, DamagedRecordAtLookupDeletesTheData) {
  const std::vector<std::string> good = {Stored(Person(1, 10, "Eins"), true),
                                         Stored(Person(2, 20, "Zwei"), true)};
  WriteData(good);
  auto m = OpenStation(3);
  EXPECT_EQ(Find(*m, 20).Used, 1);

  // A new delivery whose record of badge 20 carries day 32.
  std::string bad = Patch(Stored(Person(2, 20, "Zwei"), true), 46, "32");
  WriteData({good[0], bad});
  Touch(1700000000);
  try {
    Find(*m, 20);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    // The message carries the column detail and the deleted notice. After the clock moves on, the
    // emptied file answers no badge.
    EXPECT_EQ(e.Message(), "-Dateifehler\r" + kInvalid + ": Tag ist nicht zwischen 1 und 31\r\n" +
                               kDeleted + "\r\n(" + stamm_ + "MINI03.DAT,2)");
  }
  EXPECT_EQ(ReadFile(stamm_ + "MINI03.DAT"), "");
  clock_.Advance(10000);
  EXPECT_EQ(Find(*m, 10).Used, 0);
  EXPECT_EQ(Find(*m, 20).Used, 0);
}

TEST_F(MinistammTest, DamagedRecordRestoresTheBackupCopy) {
  // The backup replaces the damaged data, so the backup file is gone and its record 2 is found.
  WriteData({Stored(Person(1, 10, "Eins"), true), Stored(Person(2, 20, "Zwei"), false)},
            "MINI03.KBK");
  WriteData({Stored(Person(1, 10, "Eins"), true), Patch(ExampleLine(), 59, "7")});
  EXPECT_NE(OpenError(3).find(kDeleted), std::string::npos);
  EXPECT_FALSE(Exists(stamm_ + "MINI03.KBK"));
  auto m = OpenStation(3);
  const MiniRecord rec = Find(*m, 20);
  EXPECT_EQ(rec.Used, 1);
  EXPECT_EQ(MiniTextOf(rec.Name), "Zwei");
}

TEST_F(MinistammTest, DamagedBackupCopyIsDroppedAsWell) {
  WriteData({Patch(ExampleLine(), 48, "00")}, "MINI03.KBK");
  WriteData({Patch(ExampleLine(), 4, "x")});
  // When the backup is damaged too, the message reports the backup's error and both files end up
  // deleted or emptied.
  const std::string message = OpenError(3);
  EXPECT_NE(message.find(kInvalid + ": Monat ist nicht zwischen 1 und 12"), std::string::npos)
      << message;
  EXPECT_FALSE(Exists(stamm_ + "MINI03.KBK"));
  EXPECT_EQ(ReadFile(stamm_ + "MINI03.DAT"), "");
}

TEST_F(MinistammTest, UndeletableDamagedDataIsKeptAndNotReportedDeleted) {
  const std::string damaged = BlankSlot() + Patch(ExampleLine(), 4, " ");
  WriteData({Patch(ExampleLine(), 4, " ")});
  // An index holding the wrong count forces a rebuild at Open. The read-only directory keeps the
  // data from being deleted, so the message lacks the deleted notice and the file stays byte for
  // byte.
  WriteFile(stamm_ + "MINI03.X0", std::string(4, '\0'));  // wrong count: rebuild
  ASSERT_EQ(::chmod(stamm_.c_str(), 0555), 0);
  EXPECT_EQ(OpenError(3), "-Dateifehler\r" + kInvalid + "\r\n(" + stamm_ + "MINI03.DAT,1)");
  EXPECT_EQ(ReadFile(stamm_ + "MINI03.DAT"), damaged);
}

TEST_F(MinistammTest, WritesTheFormTheSettingChooses) {
  WriteData({BlankSlot(), BlankSlot()});
  auto m = OpenStation(3);
  MiniRecord rec = Person(2, 4711, "Neu");
  std::vector<unsigned char> raw(632);
  // Each write follows the ASCIIFormat setting at the moment of the call. After the clock moves
  // on, the lookup sees the record in binary form.
  m->WriteRecord(raw.data(), &rec, 0, 0, 2);
  EXPECT_EQ(ReadFile(stamm_ + "MINI03.DAT").substr(2 * 632), Stored(rec, true));
  konfig_.ASCIIFormat = false;
  m->WriteRecord(raw.data(), &rec, 0, 0, 2);
  EXPECT_EQ(ReadFile(stamm_ + "MINI03.DAT").substr(2 * 632), Stored(rec, false));
  clock_.Advance(10000);
  EXPECT_EQ(Find(*m, 4711).RecNr, 2);

  const std::string before = ReadFile(stamm_ + "MINI03.DAT");
  rec.AuswNr = -1;
  konfig_.ASCIIFormat = true;
  // A record the encoder refuses leaves the data file exactly as it was.
  EXPECT_THROW(m->WriteRecord(raw.data(), &rec, 0, 0, 1), Exception);
  EXPECT_EQ(ReadFile(stamm_ + "MINI03.DAT"), before);
}

TEST(MinistammKeys, OrdersUsedRecordsByBadgeThenTheRest) {
  platform::FakeClock clock;
  TKonfigTerm konfig(clock, "/nonexistent", {});
  TempDir dir;
  TMinistamm m(dir.Path(), konfig, clock);
  const MiniRecord a = Person(1, 100, "a");
  const MiniRecord b = Person(2, 200, "b");
  const MiniRecord a2 = Person(3, 100, "a2");
  const MiniRecord unused = Person(4, 50, "u", false);
  // Used records sort before unused ones and among themselves by badge. Equal badges compare as 0,
  // and two records with the same record number compare as 0 whatever their badges and used flags.
  EXPECT_EQ(m.CompareKeys(&a, &b, 0), -1);
  EXPECT_EQ(m.CompareKeys(&b, &a, 0), 1);
  EXPECT_EQ(m.CompareKeys(&a, &a2, 0), 0);
  EXPECT_EQ(m.CompareKeys(&unused, &a, 0), 1);
  EXPECT_EQ(m.CompareKeys(&a, &unused, 0), -1);
  MiniRecord same = unused;
  same.AuswNr = 7;
  same.Used = 1;
  EXPECT_EQ(m.CompareKeys(&unused, &same, 0), 0);  // the same record number
}

}  // namespace
