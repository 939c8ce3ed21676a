/*
 * Tests the platform file layer. Open failures map to the system error codes, and one handle
 * reads, writes, seeks, truncates and syncs. Renames refuse to replace an existing target, and
 * directories are created level by level and removed only when empty. Listing reports links
 * without following them, while a lookup follows them. The fake clock moves Now and Ticks
 * together, and the system clock gives local calendar time.
 */
#include "platform/File.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/FakeClock.h"
#include "tests/support/TestSupport.h"

using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace platform {
namespace {

TEST(File, MapsOpenErrorsToTheSystemCodes) {
  TempDir dir;
  File f;
  // A missing file gives FileNotFound, and a missing or non-directory parent gives PathNotFound;
  // opening a directory, or a read-only file for writing, gives AccessDenied.
  EXPECT_EQ(f.OpenRead(dir / "MISSING.DAT"), kErrFileNotFound);
  EXPECT_EQ(f.OpenRead(dir / "NODIR/MISSING.DAT"), kErrPathNotFound);
  WriteFile(dir / "PLAIN", "x");
  EXPECT_EQ(f.OpenRead(dir / "PLAIN/UNDER"), kErrPathNotFound);
  EXPECT_EQ(f.OpenRead(dir.Path()), kErrAccessDenied);
  ASSERT_EQ(::chmod((dir / "PLAIN").c_str(), 0444), 0);
  EXPECT_EQ(f.OpenReadWrite(dir / "PLAIN"), kErrAccessDenied);
  EXPECT_EQ(f.OpenRead(dir / "PLAIN"), kErrNone);
  EXPECT_TRUE(f.IsOpen());
}

TEST(File, ReadsWritesSeeksAndSyncs) {
  TempDir dir;
  File f;
  ASSERT_EQ(f.Create(dir / "A.DAT"), kErrNone);
  size_t n = 0;
  ASSERT_EQ(f.Write("hello world", 11, &n), kErrNone);
  EXPECT_EQ(n, 11u);
  ASSERT_EQ(f.Sync(), kErrNone);
  // Reading from offset 6 of "hello world" returns 5 bytes, "world", although the buffer holds 16.
  ASSERT_EQ(f.Seek(6), kErrNone);
  char buf[16] = {};
  ASSERT_EQ(f.Read(buf, sizeof buf, &n), kErrNone);
  EXPECT_EQ(std::string(buf, n), "world");
  int64_t size = 0;
  ASSERT_EQ(f.Size(&size), kErrNone);
  EXPECT_EQ(size, 11);
  // Truncating to 5 leaves "hello", and SeekEnd puts the "!" right after it.
  ASSERT_EQ(f.Truncate(5), kErrNone);
  ASSERT_EQ(f.SeekEnd(), kErrNone);
  ASSERT_EQ(f.Write("!", 1, &n), kErrNone);
  f.Close();
  EXPECT_EQ(ReadFile(dir / "A.DAT"), "hello!");
  // Create truncates an existing file.
  ASSERT_EQ(f.Create(dir / "A.DAT"), kErrNone);
  f.Close();
  EXPECT_EQ(ReadFile(dir / "A.DAT"), "");
}

TEST(File, RenameNeverReplaces) {
  TempDir dir;
  WriteFile(dir / "TEMPORIX.NEU", "new");
  WriteFile(dir / "TEMPORIX.SNE", "pending");
  // An existing target gives AlreadyExists and leaves both files unchanged; a missing source gives
  // FileNotFound.
  EXPECT_EQ(RenameNoReplace(dir / "TEMPORIX.NEU", dir / "TEMPORIX.SNE"), kErrAlreadyExists);
  EXPECT_EQ(ReadFile(dir / "TEMPORIX.SNE"), "pending");
  EXPECT_EQ(ReadFile(dir / "TEMPORIX.NEU"), "new");
  EXPECT_EQ(RenameNoReplace(dir / "GONE", dir / "X"), kErrFileNotFound);
  ASSERT_EQ(DeleteFile(dir / "TEMPORIX.SNE"), kErrNone);
  EXPECT_EQ(RenameNoReplace(dir / "TEMPORIX.NEU", dir / "TEMPORIX.SNE"), kErrNone);
  EXPECT_FALSE(Exists(dir / "TEMPORIX.NEU"));
  // Directories as well.
  ASSERT_EQ(CreateDir(dir / "STAMM.NEU"), kErrNone);
  ASSERT_EQ(CreateDir(dir / "STAMM"), kErrNone);
  EXPECT_EQ(RenameNoReplace(dir / "STAMM.NEU", dir / "STAMM"), kErrAlreadyExists);
}

TEST(File, CreatesAndRemovesDirectories) {
  TempDir dir;
  // Intermediate levels are created, and repeating the call with a trailing slash on existing
  // directories still succeeds.
  EXPECT_EQ(CreateDirs(dir / "A/B/C"), kErrNone);
  EXPECT_EQ(CreateDirs(dir / "A/B/C/"), kErrNone);
  WriteFile(dir / "A/B/C/F", "f");
  // A non-empty directory cannot be removed, DeleteFile refuses a directory, and a second delete
  // of the same file gives FileNotFound.
  EXPECT_EQ(RemoveDir(dir / "A/B/C"), kErrAccessDenied);
  EXPECT_EQ(DeleteFile(dir / "A/B/C"), kErrAccessDenied);
  EXPECT_EQ(DeleteFile(dir / "A/B/C/F"), kErrNone);
  EXPECT_EQ(DeleteFile(dir / "A/B/C/F"), kErrFileNotFound);
  EXPECT_EQ(RemoveDir(dir / "A/B/C"), kErrNone);
  WriteFile(dir / "FILE", "x");
  EXPECT_NE(CreateDirs(dir / "FILE/SUB"), kErrNone);
  // With the parent read-only, creating below it gives AccessDenied; the mode is restored
  // afterwards.
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0555), 0);
  EXPECT_EQ(CreateDirs(dir / "RO/SUB"), kErrAccessDenied);
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
}

TEST(File, ListsAndFindsEntries) {
  TempDir dir;
  WriteFile(dir / "B.DAT", "12345");
  ASSERT_EQ(CreateDir(dir / "SUB"), kErrNone);
  ASSERT_EQ(::symlink((dir / "SUB").c_str(), (dir / "LINK").c_str()), 0);
  std::vector<DirEntry> entries;
  // Exactly three entries come back, and the link is reported as a link and not as a directory.
  ASSERT_EQ(ListDir(dir.Path(), &entries), kErrNone);
  ASSERT_EQ(entries.size(), 3u);
  for (const auto& e : entries) {
    if (e.name == "B.DAT") {
      EXPECT_EQ(e.size, 5);
    } else if (e.name == "SUB") {
      EXPECT_TRUE(e.is_dir);
    } else {
      EXPECT_EQ(e.name, "LINK");
      EXPECT_TRUE(e.is_link && !e.is_dir);
    }
  }
  DirEntry e;
  // Unlike ListDir, FindEntry follows the link and reports its target as a directory.
  ASSERT_EQ(FindEntry(dir / "LINK", &e), kErrNone);
  EXPECT_TRUE(e.is_dir);  // a lookup follows the link
  EXPECT_EQ(FindEntry(dir / "NONE", &e), kErrFileNotFound);
  EXPECT_EQ(ListDir(dir / "NONE", &entries), kErrFileNotFound);
}

TEST(FakeClock, AdvancesNowAndTicksTogether) {
  // Ticks start 0x100 below the 32-bit limit, so sleeping 0x200 ms wraps them to 0x100. Now
  // advances by 0x200 / 86400000 days, since a day has 86400000 ms.
  FakeClock clock(45000.5, 0xFFFFFF00u);
  clock.Sleep(0x200);
  EXPECT_EQ(clock.Ticks(), 0x100u);  // wrapped
  EXPECT_NEAR(clock.Now(), 45000.5 + 0x200 / 86400000.0, 1e-12);
  clock.SetNow(1.0);
  EXPECT_EQ(clock.Now(), 1.0);
}

TEST(SystemClock, NowIsLocalTimeOfTheCalendar) {
  double now = SystemClock().Now();
  EXPECT_GT(now, 46000.0);  // after 2025
  // Ticks count milliseconds. Windows moves them in steps of its timer (about
  // 16 ms, under Wine whenever its server gets round to it), which a short sleep
  // can fall between: the sleep is long enough for a few steps.
  uint32_t t0 = SystemClock().Ticks();
  SystemClock().Sleep(200);
  // Unsigned subtraction keeps the elapsed count right even if Ticks wraps during the sleep.
  EXPECT_GE(static_cast<uint32_t>(SystemClock().Ticks() - t0), 150u);
}

}  // namespace
}  // namespace platform
