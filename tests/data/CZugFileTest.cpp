/*
 * Tests the plan and model record files of a station and reader. Each test writes a file into a
 * temporary directory, selects the reader, then reads through a record object bound to the file.
 * The tests check the file names and flags, and that plan records of 380 bytes and model records
 * of 66 bytes come back byte for byte from their slots. Slots past the end, incomplete, marked or
 * blank read as zeros, record numbers outside 0 to 9999 raise EInOutError, and so does a directory
 * path that names a regular file.
 */
#include "data/CZugFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/UTexts.h"
#include "tests/support/TestSupport.h"

using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// Each int becomes one char, so values above 127 such as 0xE6 keep their bit pattern in the
// string.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// Plan record: default model 5, start 1 March 2024 (45352.0), 3 days: model 1,
// model 5 on a special day, model 2.
std::string PlanRecord() {
  // The layout is four zero bytes, then the default model as a little-endian 32-bit number, the
  // start date as an 8-byte double, the day count as a 32-bit number and one byte per day. The
  // byte 0x85 holds model 5 under kZutModelMask and sets the bit tested through kZutSpecialDay.
  std::string r = Bytes({0, 0, 0, 0}) + Bytes({5, 0, 0, 0}) +
                  Bytes({0x00, 0x00, 0x00, 0x00, 0x00, 0x25, 0xE6, 0x40}) + Bytes({3, 0, 0, 0}) +
                  Bytes({0x01, 0x85, 0x02});
  // Padding to the full 380-byte slot lets the test compare the whole record with memcmp.
  r.resize(380, '\0');
  return r;
}

// Model record: Monday 08:00 (0x01E0) to 16:00 (0x03C0), special day 00:00 to 23:59.
std::string ModelRecord() {
  // FromMinute starts at offset 2 and ToMinute at offset 18, two little-endian bytes per entry, so
  // entry 7 sits at offsets 16 and 32: 0x01E0 is 480, 0x03C0 is 960 and 0x059F is 1439.
  std::string r(66, '\0');
  r.replace(2, 2, Bytes({0xE0, 0x01}));
  r.replace(18, 2, Bytes({0xC0, 0x03}));
  r.replace(16, 2, Bytes({0x00, 0x00}));
  r.replace(32, 2, Bytes({0x9F, 0x05}));
  return r;
}

// Only the last two digits of the station go into the name: station 123 with reader 1 gives
// ZPLN2301.DAT.
TEST(ZutFiles, SelectTheFilesOfStationAndReader) {
  TempDir dir;
  TZutPlanFile plan(dir.Path());
  TZutModFile model(dir.Path());
  plan.SelectReader(7, 3, dir.Path());
  model.SelectReader(7, 3, dir.Path());
  EXPECT_EQ(plan.GetFileName(0, 0, 1), dir / "ZPLN0703.DAT");
  EXPECT_EQ(model.GetFileName(0, 0, 1), dir / "ZMOD0703.DAT");
  plan.SelectReader(123, 1, dir.Path());
  EXPECT_EQ(plan.GetFileName(0, 0, 1), dir / "ZPLN2301.DAT");
  EXPECT_EQ(plan.Flags, FlagRawIsUser | FlagNumbered | FlagOwnBuffer);
}

TEST(ZutFiles, ReadsPlanRecordsAsStored) {
  TempDir dir;
  // Filling slot 0 with 'x' shows that record 1 is read from offset 380 and not from the start.
  const std::string content = std::string(380, 'x') + PlanRecord();  // 760 bytes: records 0, 1
  WriteFile(dir / "ZPLN0102.DAT", content);
  TZutPlanFile file(dir.Path());
  file.SelectReader(1, 2, dir.Path());
  TZutPlan plan(file);
  plan.Read(1);
  EXPECT_EQ(plan.RecNo, 1);
  EXPECT_EQ(plan.Rec.DefaultModel, 5);
  EXPECT_EQ(double{plan.Rec.StartDate}, 45352.0);
  EXPECT_EQ(plan.Rec.DayCount, 3);
  EXPECT_EQ(plan.Rec.DayModels[1] & kZutModelMask, 5);
  EXPECT_NE(plan.Rec.DayModels[1] & kZutSpecialDay, 0);
  EXPECT_EQ(plan.Rec.DayModels[2], 2);
  EXPECT_EQ(std::memcmp(&plan.Rec, PlanRecord().data(), 380), 0);

  // Slot 2 would begin at byte 760, which is the end of the file, so the read zeroes Rec and does
  // not extend the file.
  plan.Read(2);  // behind the end: all zeros, file unchanged
  EXPECT_EQ(plan.RecNo, 2);
  EXPECT_EQ(std::memcmp(&plan.Rec, std::string(380, '\0').data(), 380), 0);
  EXPECT_EQ(ReadFile(dir / "ZPLN0102.DAT"), content);
}

TEST(ZutFiles, ReadsModelRecordsAsStored) {
  TempDir dir;
  // Two full records plus 30 bytes leave slot 2 short of 66 bytes.
  WriteFile(dir / "ZMOD0102.DAT", ModelRecord() + ModelRecord() + std::string(30, 'y'));
  TZutModFile file(dir.Path());
  file.SelectReader(1, 2, dir.Path());
  TZutMod model(file);
  model.Read(1);
  EXPECT_EQ(model.Rec.FromMinute[0], 480);
  EXPECT_EQ(model.Rec.ToMinute[0], 960);
  EXPECT_EQ(model.Rec.FromMinute[7], 0);
  EXPECT_EQ(model.Rec.ToMinute[7], 1439);
  model.Read(2);  // an incomplete slot does not count
  EXPECT_EQ(model.Rec.ToMinute[0], 0);
}

TEST(ZutFiles, EmptySlotsAndMissingFilesReadAsZeros) {
  TempDir dir;
  std::string deleted = ModelRecord();
  // Slot 0 gets a set first word, and slot 1 is 64 blanks plus CR LF, which is exactly 66 bytes.
  deleted.replace(0, 4, Bytes({0x78, 0x56, 0x34, 0x12}));
  const std::string blank = std::string(64, ' ') + "\r\n";
  WriteFile(dir / "ZMOD0101.DAT", deleted + blank);
  TZutModFile file(dir.Path());
  file.SelectReader(1, 1, dir.Path());
  TZutMod model(file);
  for (int32_t rec_no : {0, 1}) {
    // Presetting 77 shows that Read clears Rec rather than leaving it untouched.
    model.Rec.FromMinute[0] = 77;
    model.Read(rec_no);
    EXPECT_EQ(std::memcmp(&model.Rec, std::string(66, '\0').data(), 66), 0) << rec_no;
  }
  // No file exists for reader 2, yet reading record 127 leaves an empty ZMOD0102.DAT behind and
  // zeroes Rec.
  file.SelectReader(1, 2, dir.Path());
  model.Rec.ToMinute[0] = 5;
  model.Read(127);
  EXPECT_EQ(model.Rec.ToMinute[0], 0);
  EXPECT_TRUE(Exists(dir / "ZMOD0102.DAT"));
  EXPECT_EQ(ReadFile(dir / "ZMOD0102.DAT"), "");
}

TEST(ZutFiles, RecordNumbersOutsideTheRangeRaise) {
  TempDir dir;
  TZutPlanFile file(dir.Path());
  file.SelectReader(1, 1, dir.Path());
  TZutPlan plan(file);
  for (int32_t rec_no : {-1, 10000}) {
    try {
      plan.Read(rec_no);
      ADD_FAILURE() << rec_no;
    } catch (const EInOutError& e) {
      // The message carries the file path and the rejected record number after the invalid-record
      // text.
      EXPECT_EQ(e.Message(), std::string("-Dateifehler\r") + texts::kInvalidRecNo + "\r\n(" +
                                 (dir / "ZPLN0101.DAT") + "," + std::to_string(rec_no) + ")");
    }
  }
  plan.Read(9999);
  EXPECT_EQ(plan.Rec.DayCount, 0);
}

TEST(ZutFiles, UnreadableDirectoryRaises) {
  TempDir dir;
  WriteFile(dir / "FILE", "");
  // The trailing slash makes the path run through a regular file, so opening fails and Read
  // raises.
  TZutPlanFile file(dir / "FILE/");  // a file where the directory should be
  file.SelectReader(1, 1, dir / "FILE/");
  TZutPlan plan(file);
  EXPECT_THROW(plan.Read(0), EInOutError);
}

}  // namespace
