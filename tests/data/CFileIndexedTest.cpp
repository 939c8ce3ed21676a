// TIndex and TIndexedFile: index files, lookups, updates, and the fast rebuild
// against the literal one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/UTexts.h"
#include "data/CFile.h"
#include "platform/FakeClock.h"
#include "platform/File.h"
#include "tests/data/BadgeFile.h"
#include "tests/data/LiteralRebuild.h"
#include "tests/support/TestSupport.h"

using testing_support::BadgeRecord;
using testing_support::BadgeText;
using testing_support::kBadgeRecSize;
using testing_support::LiteralRebuildReload;
using testing_support::ReadFile;
using testing_support::SetFileTime;
using testing_support::TBadgeFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// One unused slot: spaces ending in CR LF, exactly one record long.
const std::string kBlankSlot = std::string(kBadgeRecSize - 2, ' ') + "\r\n";

// A data file: slot 0 blank, then the given slots.
std::string DataFile(const std::vector<std::string>& slots) {
  // The blank slot fills record 0, so the given slots become records 1 to n, and record n starts
  // at byte n*kBadgeRecSize.
  std::string data = kBlankSlot;
  for (const auto& s : slots) data += s;
  return data;
}

// Builds the expected index file: the count, then each record number, every value as 4
// little-endian bytes whatever the host order. For example, IndexBytes(1, {1}) gives bytes 01 00
// 00 00 01 00 00 00.
std::string IndexBytes(int32_t count, const std::vector<uint32_t>& entries) {
  std::string bytes;
  auto put = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put(static_cast<uint32_t>(count));
  for (uint32_t e : entries) put(e);
  return bytes;
}

std::vector<int32_t> Items(const TIndex& index) {
  std::vector<int32_t> items;
  // The record numbers in index order, taken from positions 0 to Count()-1.
  for (int32_t i = 0; i < index.Count(); ++i) items.push_back(index.RecNoAt(i));
  return items;
}

// RecNr 0 with Used set: among equal badges this key sorts no later than any record, so Find lands
// on the first of them.
BadgeRecord Key(int32_t badge) { return BadgeRecord{0, badge, 1, {}}; }

// Four persons; 2 and 4 share badge 500, 3 is not in use.
std::string FourPersons() {
  // The index order follows from this: used records by badge, so 2 and 4 (500), then 1 (900), then
  // unused 3, giving {2, 4, 1, 3}.
  return DataFile({BadgeText(1, 900, true), BadgeText(2, 500, true), BadgeText(3, 100, false),
                   BadgeText(4, 500, true)});
}

class TIndexedFileTest : public testing::Test {
 protected:
  std::string Data() const { return dir_ / "BADGE.DAT"; }
  std::string Index0() const { return dir_ / "BADGE.X0"; }
  TempDir dir_;
  platform::FakeClock clock_{45000.0, 1000};
};

TEST_F(TIndexedFileTest, EmptyDataFileGivesACountOnlyIndex) {
  // Only slot 0 exists, so HighRec is 0 and the index file holds just a zero count.
  WriteFile(Data(), kBlankSlot);
  TBadgeFile file(dir_.Path(), clock_);
  file.Open();
  EXPECT_EQ(file.HighRec, 0);
  EXPECT_EQ(ReadFile(Index0()), IndexBytes(0, {}));

  TempDir none;  // no data file at all: created empty, like a read would
  TBadgeFile missing(none.Path(), clock_);
  missing.Open();
  EXPECT_EQ(ReadFile(none / "BADGE.X0"), IndexBytes(0, {}));
}

TEST_F(TIndexedFileTest, RebuildsOrdersByUseAndBadge) {
  WriteFile(Data(), FourPersons());
  TBadgeFile file(dir_.Path(), clock_);
  file.Open();
  EXPECT_EQ(Items(file.Index(0)), (std::vector<int32_t>{2, 4, 1, 3}));
  EXPECT_EQ(ReadFile(Index0()), IndexBytes(4, {2, 4, 1, 3}));
  EXPECT_EQ(file.BusyCount, 0);
  EXPECT_EQ(file.ReloadDepth, 0);
}

// Open would throw if it tried to write this read-only file, as the error test below shows, so a
// pass means the file was only read.
TEST_F(TIndexedFileTest, UsesAFittingIndexFileUnchanged) {
  // 2 and 4 share a badge: a rebuild would list 2 first, the file lists 4 first.
  WriteFile(Data(), FourPersons());
  WriteFile(Index0(), IndexBytes(4, {4, 2, 1, 3}));
  ASSERT_EQ(::chmod(Index0().c_str(), 0444), 0);  // not even written
  TBadgeFile file(dir_.Path(), clock_);
  file.Open();
  EXPECT_EQ(Items(file.Index(0)), (std::vector<int32_t>{4, 2, 1, 3}));
  EXPECT_EQ(ReadFile(Index0()), IndexBytes(4, {4, 2, 1, 3}));
}

TEST_F(TIndexedFileTest, RebuildsAnIndexFileThatDoesNotFit) {
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"wrong count", IndexBytes(3, {2, 4, 1})},
      {"cut short", IndexBytes(4, {2, 4, 1})},
      {"count cut short", std::string("\x04\x00", 2)},
      {"empty", ""},
      {"number 0", IndexBytes(4, {2, 4, 0, 3})},
      {"number above HighRec", IndexBytes(4, {2, 4, 5, 3})},
      {"upper bits set", IndexBytes(4, {2, 4, 0x10001, 3})},
      {"negative", IndexBytes(4, {2, 4, 0xFFFFFFFF, 3})},
      {"duplicate", IndexBytes(4, {2, 2, 1, 3})},
      {"negative count", IndexBytes(-4, {})},
      {"order of other data", IndexBytes(4, {3, 1, 4, 2})},
      {"used record after unused", IndexBytes(4, {2, 4, 3, 1})},
  };
  // Each broken index (wrong or short count, numbers out of range or repeated, wrong order) is
  // dropped, rebuilt and saved in the rebuild order. The deleted index after the loop is rebuilt
  // the same way.
  for (const auto& c : cases) {
    WriteFile(Data(), FourPersons());
    WriteFile(Index0(), c.bytes);
    TBadgeFile file(dir_.Path(), clock_);
    file.Open();
    EXPECT_EQ(Items(file.Index(0)), (std::vector<int32_t>{2, 4, 1, 3})) << c.what;
    EXPECT_EQ(ReadFile(Index0()), IndexBytes(4, {2, 4, 1, 3})) << c.what;
  }
  ASSERT_EQ(platform::DeleteFile(Index0()), 0);
  TBadgeFile file(dir_.Path(), clock_);
  file.Open();
  EXPECT_EQ(ReadFile(Index0()), IndexBytes(4, {2, 4, 1, 3}));
}

TEST_F(TIndexedFileTest, FindsTheFirstOfEqualKeys) {
  WriteFile(Data(), FourPersons());
  TBadgeFile file(dir_.Path(), clock_);
  file.Open();
  int32_t pos = -1;
  BadgeRecord key = Key(500);
  // Find returns the position of the first equal key: 2 at 0, not 4 at 1. On a miss, 700 reports
  // the insertion point, position 2, in front of 900.
  EXPECT_TRUE(file.Find(&key, 0, pos));
  EXPECT_EQ(pos, 0);
  BadgeRecord rec{};
  char raw[kBadgeRecSize];
  file.ReadAt(raw, &rec, pos, 0);
  EXPECT_EQ(rec.RecNr, 2);
  EXPECT_EQ(rec.Badge, 500);

  key = Key(900);
  EXPECT_TRUE(file.Find(&key, 0, pos));
  EXPECT_EQ(pos, 2);
  key = Key(700);
  EXPECT_FALSE(file.Find(&key, 0, pos));
  EXPECT_EQ(pos, 2);
  key = Key(1000);
  key.Used = 0;
  key.RecNr = 99;
  EXPECT_FALSE(file.Find(&key, 0, pos));  // sorts after every record
  // A position equal to Count() means "after the last entry".
  EXPECT_EQ(pos, 4);

  // Outside the index nothing is read; without such an index, pos is the record.
  BadgeRecord untouched{77, 77, 1, {}};
  file.ReadAt(raw, &untouched, 4, 0);
  file.ReadAt(raw, &untouched, -1, 0);
  EXPECT_EQ(untouched.RecNr, 77);
  // Index 5 does not exist, so position 3 is read as record 3, which is not in use.
  file.ReadAt(raw, &untouched, 3, 5);
  EXPECT_EQ(untouched.RecNr, 3);
  EXPECT_EQ(untouched.Used, 0);
  // An unknown index number raises the list error and still leaves BusyCount at 0.
  EXPECT_THROW(file.Find(&key, 1, pos), EListError);
  EXPECT_EQ(file.BusyCount, 0);
}

TEST_F(TIndexedFileTest, SearchesWithTheChangeCheckHeldOff) {
  struct TWatchingFile : TBadgeFile {
    using TBadgeFile::TBadgeFile;
    // Outside reloads, every comparison checks that a busy section is open and that CheckForChange
    // holds back, although the file's time has moved.
    int16_t CompareKeys(const void* rec, const void* key, int32_t index_no) override {
      if (ReloadDepth == 0) {
        EXPECT_GT(BusyCount, 0);
        EXPECT_FALSE(CheckForChange());
      }
      return TBadgeFile::CompareKeys(rec, key, index_no);
    }
  };
  WriteFile(Data(), FourPersons());
  TWatchingFile file(dir_.Path(), clock_);
  file.Open();
  int32_t pos = 0;
  BadgeRecord key = Key(900);
  SetFileTime(Data(), 1700000000);  // a change the search must not act on
  EXPECT_TRUE(file.Find(&key, 0, pos));
  EXPECT_EQ(file.BusyCount, 0);
}

TEST_F(TIndexedFileTest, WriteUpdatesAndSavesTheIndexFirst) {
  WriteFile(Data(), FourPersons());
  TBadgeFile file(dir_.Path(), clock_);
  file.Open();
  std::vector<bool> busy;
  file.OnBusy = [&](TCachedFile&, bool active) { busy.push_back(active); };
  BadgeRecord rec{3, 50, 1, {}};
  char raw[kBadgeRecSize];
  file.WriteRecord(raw, &rec, 0, 0, 3);
  // The index move and the data write share a single busy pair.
  EXPECT_EQ(busy, (std::vector<bool>{true, false}));  // one pair for the whole write
  // Record 3 is now in use with badge 50, the lowest used badge, so it moves to the front: {3, 2,
  // 4, 1}.
  EXPECT_EQ(ReadFile(Index0()), IndexBytes(4, {3, 2, 4, 1}));
  EXPECT_EQ(ReadFile(Data()).substr(3 * kBadgeRecSize, kBadgeRecSize), BadgeText(3, 50, true));

  // A record number the index does not hold: the list's index error.
  file.MaxRec = 6;
  try {
    file.WriteRecord(raw, &rec, 0, 0, 6);
    FAIL() << "no exception";
  } catch (const EListError& e) {
    char want[80];
    std::snprintf(want, sizeof want, texts::kListIndexError, -1);
    EXPECT_EQ(e.Message(), want);
  }
  // The exception does not clear the handler.
  EXPECT_TRUE(static_cast<bool>(file.OnBusy));
}

TEST_F(TIndexedFileTest, DeliveredDataIsLoadedAtTheNextLookup) {
  WriteFile(Data(), FourPersons());
  SetFileTime(Data(), 1700000000);
  TBadgeFile file(dir_.Path(), clock_);
  file.Open();
  int32_t pos = 0;
  BadgeRecord key = Key(900);
  EXPECT_TRUE(file.Find(&key, 0, pos));  // first check: loads the index again

  // New data with an index of its own, delivered from outside.
  WriteFile(Data(), DataFile({BadgeText(1, 900, false), BadgeText(2, 5, true), BadgeText(3, 7, true),
                              BadgeText(4, 6, true)}));
  WriteFile(Index0(), IndexBytes(4, {2, 4, 3, 1}));
  SetFileTime(Data(), 1700000100);
  // The time-stamp moved and the window has passed, so the next Find reloads and answers from the
  // new data: badge 6 is record 4, at position 1.
  clock_.Advance(5000);
  EXPECT_FALSE(file.Find(&key, 0, pos));
  EXPECT_EQ(Items(file.Index(0)), (std::vector<int32_t>{2, 4, 3, 1}));
  key = Key(6);
  EXPECT_TRUE(file.Find(&key, 0, pos));
  EXPECT_EQ(pos, 1);
}

TEST_F(TIndexedFileTest, IndexFileErrorsNameTheIndexFile) {
  WriteFile(Data(), FourPersons());
  WriteFile(Index0(), IndexBytes(4, {2, 4, 1, 3}));
  // With no access to the index file, Open fails with code 5, and the message carries the index
  // file's path in parentheses.
  ASSERT_EQ(::chmod(Index0().c_str(), 0), 0);
  TBadgeFile unreadable(dir_.Path(), clock_);
  try {
    unreadable.Open();
    FAIL() << "no exception";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.ErrorCode, 5);
    EXPECT_EQ(e.Message(), IoErrorMessage(5) + " (" + Index0() + ")");
  }

  ASSERT_EQ(::chmod(Index0().c_str(), 0644), 0);
  // A one-entry index does not fit four records. The rebuild succeeds, but saving to the read-only
  // file fails with the same message; the counters are back at 0 afterwards.
  WriteFile(Index0(), IndexBytes(1, {1}));  // does not fit: rebuilt, but cannot be saved
  ASSERT_EQ(::chmod(Index0().c_str(), 0444), 0);
  TBadgeFile readonly(dir_.Path(), clock_);
  try {
    readonly.Open();
    FAIL() << "no exception";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.ErrorCode, 5);
    EXPECT_EQ(e.Message(), IoErrorMessage(5) + " (" + Index0() + ")");
  }
  EXPECT_EQ(readonly.BusyCount, 0);
  EXPECT_EQ(readonly.ReloadDepth, 0);
}

// Slots of every kind: persons with few distinct badges (many equal keys),
// records not in use, blank, zero and deleted slots, and records whose record
// number field names another record (the comparison then calls them equal).
std::string RandomData(std::mt19937& rng, int32_t count) {
  // Badges run 0 to 11, so equal keys are common. Case 2 replaces the slot's first four bytes;
  // case 4 writes a record number from 1 to count, used or not at random.
  std::vector<std::string> slots;
  for (int32_t r = 1; r <= count; ++r) {
    auto badge = static_cast<int32_t>(rng() % 12);
    switch (rng() % 10) {
      case 0:
        slots.push_back(kBlankSlot);
        break;
      case 1:
        slots.push_back(std::string(kBadgeRecSize, '\0'));
        break;
      case 2:
        slots.push_back("\x78\x56\x34\x12" + BadgeText(r, badge, true).substr(4));
        break;
      case 3:
        slots.push_back(BadgeText(r, badge, false));
        break;
      case 4:
        slots.push_back(BadgeText(static_cast<int32_t>(rng() % count) + 1, badge, rng() % 2 == 0));
        break;
      default:
        slots.push_back(BadgeText(r, badge, true, "Name " + std::to_string(r)));
    }
  }
  return DataFile(slots);
}

TEST_F(TIndexedFileTest, FastRebuildMatchesTheLiteralRebuild) {
  // A fixed seed keeps the data the same on every run. Round 2 adds a partial slot after the last
  // record.
  std::mt19937 rng(20240611);
  for (int32_t count : {1, 2, 3, 7, 16, 33, 100, 257}) {
    for (int round = 0; round < 3; ++round) {
      std::string data = RandomData(rng, count);
      if (round == 2) data += "half slot";
      WriteFile(Data(), data);
      platform::DeleteFile(Index0());

      TBadgeFile fast(dir_.Path(), clock_);
      fast.Open();
      const std::string fast_bytes = ReadFile(Index0());

      TBadgeFile literal(dir_.Path(), clock_);
      literal.Measure();
      LiteralRebuildReload(literal);
      const std::string literal_bytes = ReadFile(Index0());

      // The size of 4 + 4 per record shows the partial slot is not indexed.
      ASSERT_EQ(fast_bytes.size(), 4u + 4u * static_cast<size_t>(count));
      ASSERT_EQ(fast_bytes, literal_bytes) << count << " records, round " << round;
      // The fast rebuild must produce the same bytes as the literal one, decode no record twice,
      // and leave the data file unchanged.
      EXPECT_LE(fast.Decodes, count);  // each record read once
      EXPECT_EQ(ReadFile(Data()), data);
    }
  }
}

TEST_F(TIndexedFileTest, FastRebuildFailsAtTheSameRecord) {
  std::mt19937 rng(7);
  std::string data = RandomData(rng, 40);
  // Breaks byte 3 of a record's slot so that decoding it fails.
  auto spoil = [&](int32_t rec_no) { data[static_cast<size_t>(rec_no) * kBadgeRecSize + 3] = 'x'; };
  spoil(12);
  spoil(31);  // read first: records are read from the highest number down
  WriteFile(Data(), data);
  // The error names the data file and record 31, the first broken record met.
  const std::string want = "-Dateifehler\rUngueltiges Testformat\r\n(" + Data() + ",31)";

  TBadgeFile fast(dir_.Path(), clock_);
  std::vector<int32_t> fast_items;
  try {
    fast.Open();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), want);
    fast_items = Items(fast.Index(0));
  }
  TBadgeFile literal(dir_.Path(), clock_);
  literal.Measure();
  try {
    LiteralRebuildReload(literal);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), want);
  }
  // Records 32 to 40 were added before the failure; the literal rebuild stops with the same
  // entries.
  EXPECT_EQ(fast_items.size(), 9u);  // records 32 to 40 were added
  EXPECT_EQ(fast_items, Items(literal.Index(0)));
  EXPECT_EQ(fast.BusyCount, 0);
  EXPECT_EQ(fast.ReloadDepth, 0);
}

TEST_F(TIndexedFileTest, RebuildReportsProgress) {
  WriteFile(Data(), FourPersons());
  TBadgeFile file(dir_.Path(), clock_);
  std::vector<int32_t> steps;
  std::string caption;
  bool done = false;
  // The rebuild only happens if OnRunProgress calls work. The caption and the range 1..4 show it
  // covers every record, and each record reports one step.
  file.OnProgress = [&](const std::string&, int32_t step) { steps.push_back(step); };
  file.OnRunProgress = [&](const std::string& text, int32_t first, const TIndexedFile::WorkProc& work,
                           int32_t last) {
    caption = text + std::to_string(first) + ".." + std::to_string(last);
    work(file);
  };
  file.OnProgressDone = [&] { done = true; };
  file.Measure();
  file.Reload(file.FileName, true);
  EXPECT_EQ(caption, "Erstelle Index 1..4");
  EXPECT_EQ(steps, (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_TRUE(done);
}

}  // namespace
