#include "data/CBuchung.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "config/CKonfigTerm.h"
#include "config/CStations.h"
#include "platform/FakeClock.h"
#include "platform/File.h"
#include "platform/FileFaults.h"
#include "tests/support/TestSupport.h"

using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

TDateTime At(int y, int mo, int d, int h, int mi) {
  TDateTime t = 0;
  EXPECT_TRUE(TryEncodeDateTime({y, mo, d, h, mi, 0, 0}, &t));
  return t;
}

// The line of the worked example: kind 1, badge 4711, 7 March 2024 08:05,
// terminal 2, station 1, time reader 1.
const std::string kExampleLine = std::string("1") + "      4711" + "070320240805" + " 2" + " 1" +
                                 " 1" + "0" + "0" + "         0" + "         0" + "         0" +
                                 "         0" + "0" + "   0" + std::string(50, ' ');

class BookingsTest : public ::testing::Test {
 protected:
  BookingsTest()
      : konfig_(clock_, dir_ / "BIN", {}),
        station_(1, "Werk", false, false, "", 0, dir_.Path(), 2) {
    konfig_.DataDir = dir_.Path();
    konfig_.ASCIIFormat = true;
    bookings_ = std::make_unique<TBookings>(station_, konfig_);
  }

  void Fill(uint8_t kind, uint32_t badge) {
    TBookingRecord& b = bookings_->Booking;
    b.Kind = kind;
    b.Badge = badge;
    b.Time = At(2024, 3, 7, 8, 5);
    b.TermNo = 2;
    b.StationNo = 1;
    b.TimeReaderNo = kind == kBookingTime ? 1 : 0;
    b.AccessReaderNo = kind == kBookingTime ? 0 : 1;
    b.AccessGranted = 0;
  }
  std::string File() { return ReadFile(dir_ / "BUCHUNG1.DAT"); }

  TempDir dir_;
  platform::FakeClock clock_;
  TKonfigTerm konfig_;
  TStation station_;
  std::unique_ptr<TBookings> bookings_;
};

TEST_F(BookingsTest, TextLineMatchesTheWorkedExample) {
  EXPECT_EQ(bookings_->BookingFile, dir_ / "BUCHUNG1.DAT");
  EXPECT_EQ(bookings_->ExtBookingFile, dir_ / "EXTBUCH.DAT");
  Fill(kBookingTime, 4711);
  ASSERT_TRUE(bookings_->Write());
  EXPECT_EQ(File(), kExampleLine + "\r\n");
  EXPECT_EQ(kExampleLine.size(), 126u);
}

TEST_F(BookingsTest, TextColumnsOfAccessBookings) {
  Fill(kBookingAccess, 4711);
  bookings_->Booking.StationNo = 12;
  bookings_->Booking.AccessGranted = -1;
  ASSERT_TRUE(bookings_->Write());
  std::string rec = File();
  ASSERT_EQ(rec.size(), 128u);
  EXPECT_EQ(rec.substr(0, 1), "5");
  EXPECT_EQ(rec.substr(25, 2), "12");  // columns 26 and 27
  EXPECT_EQ(rec.substr(27, 2), " 0");  // time reader
  EXPECT_EQ(rec.substr(29, 1), "1");   // access reader
  EXPECT_EQ(rec.substr(30, 1), "1");   // column 31: granted
  EXPECT_EQ(rec.substr(126), "\r\n");
}

TEST_F(BookingsTest, TimeThatCannotBeFormattedGivesBlanks) {
  Fill(kBookingTime, 1);
  bookings_->Booking.Time = std::numeric_limits<double>::quiet_NaN();
  ASSERT_TRUE(bookings_->Write());
  EXPECT_EQ(File().substr(11, 12), std::string(12, ' '));
}

TEST_F(BookingsTest, BinaryRecordIsTheBookingWithFlagCleared) {
  konfig_.ASCIIFormat = false;
  Fill(kBookingAccess, -42);
  bookings_->Booking.Flag2 = 7;
  bookings_->Booking.Value3 = 99;
  ASSERT_TRUE(bookings_->Write());
  std::string rec = File();
  ASSERT_EQ(rec.size(), 128u);
  int16_t flag2 = bookings_->Booking.Flag2;  // a copy: the packed field is not aligned
  EXPECT_EQ(flag2, 0);
  EXPECT_EQ(std::memcmp(rec.data(), &bookings_->Booking, 128), 0);
  // Little-endian fields at their offsets.
  EXPECT_EQ(static_cast<uint8_t>(rec[0]), 5);
  EXPECT_EQ(std::string(rec.data() + 1, 4), std::string("\xD6\xFF\xFF\xFF", 4));
  EXPECT_EQ(std::string(rec.data() + 13, 2), std::string("\x02\x00", 2));
  EXPECT_EQ(std::string(rec.data() + 31, 4), std::string("\x63\x00\x00\x00", 4));
}

TEST_F(BookingsTest, AppendsAtTheLastWholeRecord) {
  WriteFile(dir_ / "BUCHUNG1.DAT", std::string(300, 'x'));
  Fill(kBookingTime, 4711);
  ASSERT_TRUE(bookings_->Write());
  std::string file = File();
  ASSERT_EQ(file.size(), 384u);
  EXPECT_EQ(file.substr(0, 256), std::string(256, 'x'));
  EXPECT_EQ(file.substr(256), kExampleLine + "\r\n");
}

TEST_F(BookingsTest, FileTakenAwayIsCreatedAnew) {
  Fill(kBookingTime, 1);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(bookings_->Write());
  EXPECT_EQ(File().size(), 384u);
  ASSERT_EQ(::rename((dir_ / "BUCHUNG1.DAT").c_str(), (dir_ / "COLLECTED.DAT").c_str()), 0);
  Fill(kBookingTime, 4711);
  ASSERT_TRUE(bookings_->Write());
  EXPECT_EQ(File(), kExampleLine + "\r\n");
}

TEST_F(BookingsTest, ExternalBadgeKeepsOnlyTheLastBooking) {
  Fill(kBookingExtBadge, 1);
  ASSERT_TRUE(bookings_->Write());
  Fill(kBookingExtBadge, 2);
  ASSERT_TRUE(bookings_->Write());
  std::string ext = ReadFile(dir_ / "EXTBUCH.DAT");
  ASSERT_EQ(ext.size(), 128u);
  EXPECT_EQ(ext.substr(0, 11), "7         2");
  EXPECT_FALSE(Exists(dir_ / "EXTBUCH.DAT.TMP"));
  EXPECT_FALSE(Exists(dir_ / "BUCHUNG1.DAT"));
}

TEST_F(BookingsTest, UnwritableDirectoryLosesNothingSilently) {
  Fill(kBookingTime, 1);
  ASSERT_TRUE(bookings_->Write());
  std::string before = File();
  ASSERT_EQ(::chmod((dir_ / "BUCHUNG1.DAT").c_str(), 0444), 0);
  ASSERT_EQ(::chmod(dir_.Path().c_str(), 0555), 0);
  EXPECT_FALSE(bookings_->Write());
  ASSERT_EQ(::chmod(dir_.Path().c_str(), 0755), 0);
  EXPECT_EQ(File(), before);

  // A missing directory.
  TStation elsewhere(3, "Fern", false, false, "", 0, dir_ / "NODIR/", 1);
  TBookings lost(elsewhere, konfig_);
  lost.Booking = bookings_->Booking;
  EXPECT_FALSE(lost.Write());
}

TEST_F(BookingsTest, EveryCardSerialFitsTheBadgeColumn) {
  Fill(kBookingTime, 4711);
  bookings_->Booking.Badge = 4294967295u;
  ASSERT_TRUE(bookings_->Write());
  const std::string line = File();
  ASSERT_EQ(line.size(), TBookings::kRecordSize);
  EXPECT_EQ(line.substr(0, 11), "14294967295");
}

// A collector holds the lock and takes the file away meanwhile: the waiting
// booking goes into a new file, never into the collected one.
TEST_F(BookingsTest, WaitsForTheLockAndWritesToTheNameNotTheTakenFile) {
  Fill(kBookingTime, 1);
  ASSERT_TRUE(bookings_->Write());
  const std::string first = File();

  platform::File collector;
  ASSERT_EQ(collector.OpenReadWrite(dir_ / "BUCHUNG1.DAT"), 0);
  ASSERT_EQ(collector.Lock(), 0);
  Fill(kBookingTime, 2);
  std::atomic<bool> done{false};
  bool written = false;
  std::thread writer([&] {
    written = bookings_->Write();
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done) << "the booking did not wait for the lock";
  // No ASSERT before the join: the writer must be let go whatever fails.
  EXPECT_EQ(platform::RenameNoReplace(dir_ / "BUCHUNG1.DAT", dir_ / "TAKEN.DAT"), 0);
  collector.Close();
  writer.join();

  EXPECT_TRUE(written);
  EXPECT_EQ(ReadFile(dir_ / "TAKEN.DAT"), first);
  ASSERT_EQ(File().size(), 128u);
  EXPECT_EQ(File().substr(0, 11), "1         2");

  // A collector that never lets go: the booking gives up and is not stored.
  ASSERT_EQ(collector.OpenReadWrite(dir_ / "BUCHUNG1.DAT"), 0);
  ASSERT_EQ(collector.Lock(), 0);
  Fill(kBookingTime, 3);
  EXPECT_FALSE(bookings_->Write());
  EXPECT_EQ(File().size(), 128u);
}

#ifdef _WIN32
// Holds every write to a booking file at its start until Open: while it waits,
// the writer has the file open and locked.
class WriteGate final : public platform::FileFaults {
 public:
  int Check(platform::FileCall call, const std::string& path, size_t* /*length*/) override {
    if (call != platform::FileCall::kWrite || path.find("BUCHUNG") == std::string::npos) return 0;
    std::unique_lock<std::mutex> lock(mutex_);
    reached_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    return 0;
  }
  bool WaitUntilReached(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return reached_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;  // guarded by mutex_
  bool open_ = false;     // guarded by mutex_
};

// Windows refuses to rename or delete a file that is open without shared
// deletion: while a write holds the booking file, nobody can take it away at
// all; between writes a collector can (FileTakenAwayIsCreatedAnew).
TEST_F(BookingsTest, FileCannotBeTakenAwayDuringAWrite) {
  Fill(kBookingTime, 1);
  ASSERT_TRUE(bookings_->Write());

  WriteGate gate;
  platform::ScopedFileFaults injected(gate);
  platform::File collector;
  ASSERT_EQ(collector.OpenReadWrite(dir_ / "BUCHUNG1.DAT"), 0);
  ASSERT_EQ(collector.Lock(), 0);
  Fill(kBookingTime, 2);
  std::atomic<bool> done{false};
  bool written = false;
  std::thread writer([&] {
    written = bookings_->Write();
    done = true;
  });
  // No ASSERT before the join: the writer must be let go whatever fails.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done) << "the booking did not wait for the lock";
  collector.Close();
  EXPECT_TRUE(gate.WaitUntilReached(std::chrono::seconds(60))) << "the booking never began to write";
  EXPECT_EQ(platform::RenameNoReplace(dir_ / "BUCHUNG1.DAT", dir_ / "TAKEN.DAT"), platform::kErrSharing);
  EXPECT_EQ(platform::DeleteFile(dir_ / "BUCHUNG1.DAT"), platform::kErrSharing);
  gate.Open();
  writer.join();

  EXPECT_TRUE(written);
  EXPECT_FALSE(Exists(dir_ / "TAKEN.DAT"));
  ASSERT_EQ(File().size(), 256u);
  EXPECT_EQ(File().substr(128, 11), "1         2");

  // A collector that never lets go: the booking gives up and is not stored.
  ASSERT_EQ(collector.OpenReadWrite(dir_ / "BUCHUNG1.DAT"), 0);
  ASSERT_EQ(collector.Lock(), 0);
  Fill(kBookingTime, 3);
  EXPECT_FALSE(bookings_->Write());
  EXPECT_EQ(File().size(), 256u);
}
#endif

// Whatever fails, the file holds whole records only: those before, plus the new
// one exactly when Write says so.
TEST_F(BookingsTest, FaultsLeaveWholeRecordsOnly) {
  using platform::FileCall;
  struct Case {
    const char* what;
    platform::FaultyFiles::Rule rule;
    bool stored;
  } cases[] = {
      {"open fails", {FileCall::kOpen, "BUCHUNG", platform::kErrIoDevice}, false},
      {"lock fails", {FileCall::kLock, "BUCHUNG", platform::kErrIoDevice}, false},
      {"disk full", {FileCall::kWrite, "BUCHUNG", platform::kErrDiskFull}, false},
      {"device error after 60 bytes", {FileCall::kWrite, "BUCHUNG", platform::kErrIoDevice, 1, 60},
       false},
      {"short write of 127 bytes", {FileCall::kWrite, "BUCHUNG", platform::kErrDiskFull, 1, 127},
       false},
      {"sync fails after the whole record", {FileCall::kSync, "BUCHUNG", platform::kErrIoDevice},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir_ / "BUCHUNG1.DAT", "");
    Fill(kBookingTime, 1);
    ASSERT_TRUE(bookings_->Write());
    const std::string before = File();

    platform::FaultyFiles faults;
    faults.Add(c.rule);
    {
      platform::ScopedFileFaults injected(faults);
      Fill(kBookingTime, 2);
      EXPECT_EQ(bookings_->Write(), c.stored);
    }
    EXPECT_EQ(faults.Failed(), 1);
    const std::string after = File();
    ASSERT_EQ(after.size(), before.size() + (c.stored ? 128u : 0u));
    EXPECT_EQ(after.substr(0, before.size()), before);
    if (c.stored) {
      EXPECT_EQ(after.substr(128, 11), "1         2");
    }

    // The next booking follows on directly.
    Fill(kBookingTime, 3);
    ASSERT_TRUE(bookings_->Write());
    EXPECT_EQ(File().size(), after.size() + 128);
    EXPECT_EQ(File().substr(0, after.size()), after);
  }
}

TEST_F(BookingsTest, NewFileHasItsDirectorySynced) {
  platform::FaultyFiles syncs;  // counts the syncs by failing every one
  syncs.Add({platform::FileCall::kSync, "", platform::kErrIoDevice, 0});
  platform::ScopedFileFaults injected(syncs);
  Fill(kBookingTime, 1);
  ASSERT_TRUE(bookings_->Write());
  EXPECT_EQ(syncs.Failed(), 2);  // the record and the directory
  ASSERT_TRUE(bookings_->Write());
  EXPECT_EQ(syncs.Failed(), 3);  // the record only
}

TEST_F(BookingsTest, ValueTooWideForItsColumnIsRefused) {
  struct Case {
    const char* what;
    void (*spoil)(TBookingRecord&);
  } cases[] = {
      {"terminal", [](TBookingRecord& b) { b.TermNo = 100; }},
      {"kind", [](TBookingRecord& b) { b.Kind = 10; }},
      {"number 5", [](TBookingRecord& b) { b.Number5 = 10000; }},
  };
  for (const auto& c : cases) {
    Fill(kBookingTime, 4711);
    c.spoil(bookings_->Booking);
    EXPECT_FALSE(bookings_->Write()) << c.what;
    EXPECT_FALSE(Exists(dir_ / "BUCHUNG1.DAT")) << c.what;
  }
  // The same values go into a binary record, where every value fits.
  konfig_.ASCIIFormat = false;
  EXPECT_TRUE(bookings_->Write());
}

TEST_F(BookingsTest, BookingDirectoryFollowsTheStationKind) {
  TStation own(4, "Lager", false, false, "", 0, dir_ / "OTHER", 1);
  TBookings b(own, konfig_);
  EXPECT_EQ(b.BookingFile, dir_ / "OTHER/BUCHUNG4.DAT");
}

}  // namespace
