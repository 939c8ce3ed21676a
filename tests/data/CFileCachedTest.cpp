// TCachedFile: cache hits and eviction, the tick wrap, change detection with
// its settling window, write-through.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/UHelpers.h"
#include "data/CFile.h"
#include "platform/FakeClock.h"
#include "platform/File.h"
#include "tests/support/TestSupport.h"

using testing_support::ReadFile;
using testing_support::SetFileTime;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

constexpr double kDay0 = 45000.0;  // a fixed "now" in 2023
constexpr long long kStamp = 1700000000;

// Numbered records of 8 bytes that count decodes and reloads.
class TCountingFile : public TCachedFile {
 public:
  // Sets up a numbered file of records 0 to 99, each 8 bytes on disk and for the user. Flags
  // default to FlagNumbered alone, so reads run the change check, and the cache holds one record
  // unless a test asks for more.
  TCountingFile(const std::string& path, platform::FakeClock& clock, uint8_t flags = FlagNumbered,
                int32_t cache_size = 1)
      : TCachedFile(flags, cache_size, clock) {
    Path = path;
    BaseName = "TEST";
    Ext = "DAT";
    // All three sizes are equal, so record n lies at byte 8*n of TEST.DAT; record 2 is bytes 16 to
    // 23, as the write-through check reads back.
    RecSize = DiskRecSize = UserRecSize = 8;
    MinRec = 0;
    MaxRec = 99;
    // Every busy notification is appended as true or false, so tests can count start/end pairs;
    // the check rejects calls for any other file object.
    OnBusy = [this](TCachedFile& sender, bool active) {
      EXPECT_EQ(&sender, this);
      busy.push_back(active);
    };
  }
  // Decodes are counted so a test can tell a cache hit (count unchanged) from a record fetched
  // from the file.
  void DecodeRecord(const void* raw, void* user, int32_t, int32_t, int32_t) override {
    ++decodes;
    std::memcpy(user, raw, 8);
  }
  void EncodeRecord(void* raw, const void* user, int32_t, int32_t, int32_t) override {
    std::memcpy(raw, user, 8);
  }
  // A reload must never run inside another reload. When fail_reload is set, the throw comes before
  // the base reload, so tests can see what the base class restores on failure.
  void Reload(const std::string& file_name, bool rebuild) override {
    ++reloads;
    EXPECT_EQ(ReloadDepth, 0);
    if (fail_reload) throw EInOutError(0, "reload failed");
    TCachedFile::Reload(file_name, rebuild);
  }

  // Both buffers start zeroed, so a record the call leaves unfilled comes back as eight NUL bytes.
  std::string Read(int32_t rec_no) {
    char raw[8] = {};
    char user[8] = {};
    ReadRecord(raw, user, 0, 0, rec_no);
    return std::string(user, 8);
  }
  void Write(int32_t rec_no, const std::string& rec) {
    char raw[8] = {};
    WriteRecord(raw, rec.data(), 0, 0, rec_no);
  }
  // Lists the cached record numbers in the cache's entry order, which the lookup test shows is
  // sorted by record number.
  std::vector<int32_t> CachedRecords() const {
    std::vector<int32_t> r;
    for (int32_t i = 0; i < EntryCount(); ++i) r.push_back(Entry(i).RecNo);
    return r;
  }

  int decodes = 0;
  int reloads = 0;
  bool fail_reload = false;
  std::vector<bool> busy;
};

class TCachedFileTest : public testing::Test {
 protected:
  // Ten records of eight equal letters: record n holds letter 'A'+n, so record 1 is "BBBBBBBB" and
  // record 7 is "HHHHHHHH". The fixed stamp lets tests bump the time by a known amount.
  void SetUp() override {
    std::string data;
    for (char c = 'A'; c <= 'J'; ++c) data += std::string(8, c);
    WriteFile(dir_ / "TEST.DAT", data);
    SetFileTime(dir_ / "TEST.DAT", kStamp);
  }
  TempDir dir_;
  platform::FakeClock clock_{kDay0, 1000};
};

TEST_F(TCachedFileTest, AnswersRepeatedReadsFromTheCache) {
  // FlagNoReadCheck means reads skip the change check. With one cache slot, reading 8 evicts 7, so
  // decodes run 1 (7), 2 (8), 3 (7 again).
  TCountingFile file(dir_.Path(), clock_, FlagNumbered | FlagNoReadCheck);
  EXPECT_EQ(file.Read(7), "HHHHHHHH");
  EXPECT_EQ(file.Read(7), "HHHHHHHH");
  EXPECT_EQ(file.decodes, 1);
  EXPECT_EQ(file.Read(8), "IIIIIIII");
  EXPECT_EQ(file.Read(7), "HHHHHHHH");
  EXPECT_EQ(file.decodes, 3);
  // A numbered file's cached record is trusted until a check empties the cache.
  WriteFile(dir_ / "TEST.DAT", std::string(80, 'Z'));
  // The file now holds only 'Z', yet the cached record is served. No check ran, so nothing
  // reloaded and no busy pair was reported.
  EXPECT_EQ(file.Read(7), "HHHHHHHH");
  EXPECT_EQ(file.reloads, 0);
  EXPECT_TRUE(file.busy.empty());
}

TEST_F(TCachedFileTest, EvictsTheLeastRecentlyUsed) {
  // Two slots, with reads at ticks 1000, 1010 and 1020. The hit on 5 at 1020 makes record 2, last
  // used at 1010, the oldest, so reading 9 evicts 2.
  TCountingFile file(dir_.Path(), clock_, FlagNumbered | FlagNoReadCheck, 2);
  file.Read(5);
  clock_.Advance(10);
  file.Read(2);
  clock_.Advance(10);
  file.Read(5);  // 5 is now the more recent one
  clock_.Advance(10);
  file.Read(9);
  EXPECT_EQ(file.CachedRecords(), (std::vector<int32_t>{5, 9}));
  int32_t pos = -1;
  // On a miss FindEntry sets pos to the insertion point in record-number order: 6 falls between 5
  // and 9 at 1, and 1 falls before 5 at 0.
  EXPECT_TRUE(file.FindEntry(0, 0, 9, pos));
  EXPECT_EQ(pos, 1);
  EXPECT_FALSE(file.FindEntry(0, 0, 6, pos));
  EXPECT_EQ(pos, 1);
  EXPECT_FALSE(file.FindEntry(0, 0, 1, pos));
  EXPECT_EQ(pos, 0);
}

TEST_F(TCachedFileTest, KeepsTheOrderOfUseWhenTheTickCounterWraps) {
  TCountingFile file(dir_.Path(), clock_, FlagNumbered | FlagNoReadCheck, 2);
  // The ticks start just below the largest signed 32-bit value, because LastUse is an int32_t and
  // later ticks turn negative.
  clock_.SetTicks(0x7FFFFFF0u);
  file.Read(1);
  clock_.SetTicks(0x7FFFFFF8u);
  file.Read(2);
  clock_.SetTicks(0x80000010u);  // negative as a signed number
  file.Read(2);                  // a hit: every positive LastUse takes the new value
  EXPECT_EQ(file.Entry(0).LastUse, static_cast<int32_t>(0x80000010u));
  EXPECT_EQ(file.Entry(1).LastUse, static_cast<int32_t>(0x80000010u));
  clock_.SetTicks(0x80000020u);
  file.Read(3);  // equal ages: the first entry goes, record 2 stays
  EXPECT_EQ(file.CachedRecords(), (std::vector<int32_t>{2, 3}));
}

TEST_F(TCachedFileTest, FirstCheckReloadsWithoutOpeningAWindow) {
  TCountingFile file(dir_.Path(), clock_);
  // The default flags keep the read check. The first check has no earlier time-stamp to compare,
  // so it always reloads, reports one busy pair and stores the file's time in LastAge. With the
  // same time, the second check does nothing.
  file.SelectFile(0, 0, 0);
  EXPECT_TRUE(file.CheckForChange());
  EXPECT_EQ(file.reloads, 1);
  EXPECT_EQ(file.ChangeTime, 0);
  EXPECT_EQ(file.LastAge, FileTimeOf(dir_ / "TEST.DAT", false));
  EXPECT_EQ(file.busy, (std::vector<bool>{true, false}));
  EXPECT_FALSE(file.CheckForChange());
  EXPECT_EQ(file.reloads, 1);
}

TEST_F(TCachedFileTest, ChangedFileReloadsAndSettlesForOneSecond) {
  TCountingFile file(dir_.Path(), clock_);
  file.SelectFile(0, 0, 0);  // the check looks at the file selected before the read
  file.Read(3);              // the read's check is the first one
  // The first check counts as a plain first load, so a later change can be measured against it.
  EXPECT_EQ(file.reloads, 1);
  file.Read(4);
  // With one cache slot, reading 4 pushes 3 out.
  EXPECT_EQ(file.CachedRecords(), (std::vector<int32_t>{4}));

  // Only the time-stamp moves, by 60; the contents stay the same.
  SetFileTime(dir_ / "TEST.DAT", kStamp + 60);
  file.busy.clear();
  const double changed_at = clock_.Now();
  // The change empties the cache and opens the settling window at the current time.
  EXPECT_TRUE(file.CheckForChange());
  EXPECT_EQ(file.ChangeTime, changed_at);
  EXPECT_EQ(file.EntryCount(), 0);
  EXPECT_EQ(file.busy, (std::vector<bool>{true, false}));

  // Inside the window every check reloads, quietly.
  clock_.Advance(400);
  // The window is still open 400 and 800 steps after the change, so the explicit check and the
  // read each reload with no busy pair. The count is 4: first load, change, plus these two.
  EXPECT_TRUE(file.CheckForChange());
  clock_.Advance(400);
  // The data bytes never changed, so record 4 still reads 'E'.
  EXPECT_EQ(file.Read(4), "EEEEEEEE");
  EXPECT_EQ(file.reloads, 4);
  EXPECT_EQ(file.busy, (std::vector<bool>{true, false}));

  // The first check after the window reloads once more and closes it.
  clock_.Advance(500);
  // 1300 steps after the change the window has passed: one last reload, now reported, sets
  // ChangeTime back to 0, and the next check finds nothing.
  EXPECT_TRUE(file.CheckForChange());
  EXPECT_EQ(file.ChangeTime, 0);
  EXPECT_EQ(file.busy, (std::vector<bool>{true, false, true, false}));
  EXPECT_FALSE(file.CheckForChange());
  EXPECT_EQ(file.reloads, 5);
}

TEST_F(TCachedFileTest, MissingFileReloadsAtEveryCheck) {
  TCountingFile file(dir_.Path(), clock_);
  file.SelectFile(0, 0, 0);
  file.CheckForChange();
  const double age = file.LastAge;
  // DeleteFile reports success with 0.
  ASSERT_EQ(platform::DeleteFile(dir_ / "TEST.DAT"), 0);
  clock_.Advance(5000);
  // With the file gone there is no time to compare, so every check reloads: 1 first load + 3 = 4.
  // LastAge keeps the last time it read.
  EXPECT_TRUE(file.CheckForChange());
  clock_.Advance(5000);
  EXPECT_TRUE(file.CheckForChange());
  clock_.Advance(5000);
  EXPECT_TRUE(file.CheckForChange());
  EXPECT_EQ(file.reloads, 4);
  EXPECT_EQ(file.LastAge, age);
}

TEST_F(TCachedFileTest, OwnWriteOpensTheWindowAndWritesThrough) {
  TCountingFile file(dir_.Path(), clock_);
  file.SelectFile(0, 0, 0);
  file.CheckForChange();
  file.busy.clear();
  const double written_at = clock_.Now();
  // The write reports its own busy pair and goes to the file at once (record 2 at offset 16). It
  // stores the new time in LastAge, so it is not taken as a foreign change, and it opens the
  // window.
  file.Write(2, "wwwwwwww");
  EXPECT_EQ(file.busy, (std::vector<bool>{true, false}));
  EXPECT_EQ(ReadFile(dir_ / "TEST.DAT").substr(16, 8), "wwwwwwww");
  EXPECT_EQ(file.ChangeTime, written_at);
  EXPECT_EQ(file.LastAge, FileTimeOf(dir_ / "TEST.DAT", false));

  clock_.Advance(500);
  // At +500 the window is open, so the check reloads. At +1500 it has passed, so the check reloads
  // once more and closes it. The next check then sees nothing.
  EXPECT_TRUE(file.CheckForChange());
  clock_.Advance(1000);
  EXPECT_TRUE(file.CheckForChange());
  EXPECT_FALSE(file.CheckForChange());

  // A write puts the record into the cache: the next read touches no file.
  TCountingFile quiet(dir_.Path(), clock_, FlagNumbered | FlagNoReadCheck);
  quiet.Write(6, "66666666");
  EXPECT_EQ(quiet.Read(6), "66666666");
  // A decode count of 0 shows the read was answered from the entry the write put in the cache.
  EXPECT_EQ(quiet.decodes, 0);
  // Deleting flushes the cache.
  quiet.DeleteRecord(0, 0, 6);
  EXPECT_EQ(quiet.EntryCount(), 0);
  EXPECT_EQ(quiet.Read(6), std::string(8, '\0'));
}

TEST_F(TCachedFileTest, CacheSizeZeroGoesStraightToTheFile) {
  // With cache size 0 the check returns false and never reloads. Each read decodes from the file:
  // two before the write and one after, which makes 3, and no entry is kept.
  TCountingFile file(dir_.Path(), clock_, FlagNumbered, 0);
  file.SelectFile(0, 0, 0);
  EXPECT_FALSE(file.CheckForChange());
  EXPECT_EQ(file.Read(1), "BBBBBBBB");
  EXPECT_EQ(file.Read(1), "BBBBBBBB");
  file.Write(1, "11111111");
  EXPECT_EQ(file.Read(1), "11111111");
  EXPECT_EQ(file.decodes, 3);
  EXPECT_EQ(file.EntryCount(), 0);
  EXPECT_EQ(file.reloads, 0);
}

TEST_F(TCachedFileTest, FilePerRecordEntriesFollowTheirFile) {
  // Without FlagNumbered each record has a file of its own: TEST<n>.DAT.
  TCountingFile file(dir_.Path(), clock_, 0, 4);
  WriteFile(dir_ / "TEST1.DAT", "11111111");
  SetFileTime(dir_ / "TEST1.DAT", kStamp);
  EXPECT_EQ(file.Read(1), "11111111");
  EXPECT_EQ(file.Entry(0).FileName, dir_ / "TEST1.DAT");
  EXPECT_EQ(file.Entry(0).ChangeTime, clock_.Now());  // a new entry opens its window

  clock_.Advance(300);
  file.busy.clear();
  // Inside the new entry's window, a read fetches the file again, so decodes reach 2, with no busy
  // report.
  EXPECT_EQ(file.Read(1), "11111111");  // within the window: read again, quietly
  EXPECT_EQ(file.decodes, 2);
  EXPECT_TRUE(file.busy.empty());

  clock_.Advance(2000);
  // 2300 steps after the entry opened, its window has passed: one more read, reported as busy,
  // clears the entry's ChangeTime. After that, reads hit the cache.
  EXPECT_EQ(file.Read(1), "11111111");  // after it: read once more, window closed
  EXPECT_EQ(file.decodes, 3);
  EXPECT_EQ(file.busy, (std::vector<bool>{true, false}));
  EXPECT_EQ(file.Entry(0).ChangeTime, 0);
  EXPECT_EQ(file.Read(1), "11111111");
  EXPECT_EQ(file.decodes, 3);

  WriteFile(dir_ / "TEST1.DAT", "NEWNEWNE");
  // A time-stamp 10 later marks TEST1.DAT as changed, so the next read decodes the new contents.
  SetFileTime(dir_ / "TEST1.DAT", kStamp + 10);
  EXPECT_EQ(file.Read(1), "NEWNEWNE");
  EXPECT_EQ(file.decodes, 4);
}

TEST_F(TCachedFileTest, FailedReloadPassesTheErrorAndRestoresTheState) {
  TCountingFile file(dir_.Path(), clock_);
  file.fail_reload = true;
  // The error passes through the read unchanged. ReloadDepth drops back to 0, the busy pair still
  // closes, and the cache stays empty, so the retry below can load record 1 ("BBBBBBBB").
  EXPECT_THROW(file.Read(1), EInOutError);
  EXPECT_EQ(file.ReloadDepth, 0);
  EXPECT_EQ(file.busy, (std::vector<bool>{true, false}));
  EXPECT_EQ(file.EntryCount(), 0);
  file.fail_reload = false;
  EXPECT_EQ(file.Read(1), "BBBBBBBB");
}

TEST_F(TCachedFileTest, ReloadsAgainAfterAFailedReloadOrAnAnnouncedChange) {
  // Neither case changes the file's time-stamp; the next check reloads anyway.
  TCountingFile file(dir_.Path(), clock_);
  file.SelectFile(0, 0, 0);
  file.fail_reload = true;
  // A failed reload leaves LastAge as it was, so every later check retries: two failures plus one
  // success gives 3 reloads.
  EXPECT_THROW(file.CheckForChange(), EInOutError);
  clock_.Advance(5000);
  EXPECT_THROW(file.CheckForChange(), EInOutError);
  file.fail_reload = false;
  EXPECT_TRUE(file.CheckForChange());
  EXPECT_EQ(file.reloads, 3);
  EXPECT_FALSE(file.CheckForChange());  // done: no more reloads

  // AnnounceChange forces exactly one more reload while the time-stamp is unchanged.
  file.AnnounceChange();
  EXPECT_TRUE(file.CheckForChange());
  EXPECT_FALSE(file.CheckForChange());
  EXPECT_EQ(file.reloads, 4);
}

}  // namespace
