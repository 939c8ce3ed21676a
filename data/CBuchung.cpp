#include "data/CBuchung.h"

#include <cstdio>
#include <cstring>

#include "common/UDateTime.h"
#include "common/UHelpers.h"
#include "config/CKonfigTerm.h"
#include "config/CStations.h"
#include "platform/File.h"

bool FormatBookingLine(const TBookingRecord& rec, std::string* line) {
  std::string stamp;
  if (!FormatStamp(rec.Time, &stamp)) stamp.clear();
  char buf[256];
  int n = std::snprintf(buf, sizeof buf, "%1d%10u%12s%2d%2d%2d%1d%1d%10d%10d%10d%10d%1d%4d%50s",
                        rec.Kind, rec.Badge, stamp.c_str(), rec.TermNo, rec.StationNo,
                        rec.TimeReaderNo, rec.AccessReaderNo, BoolToInt(rec.AccessGranted != 0),
                        rec.Value1, rec.Value2, rec.Value3, rec.Value4,
                        BoolToInt(rec.Flag2 != 0), rec.Number5, " ");
  if (n != static_cast<int>(TBookings::kRecordSize) - 2) return false;
  line->assign(buf, static_cast<size_t>(n));
  return true;
}

TBookings::TBookings(const TStation& station, const TKonfigTerm& konfig)
    : Station(station), konfig_(konfig) {
  BookingDir = AddBackslash(station.Kind == 2 ? konfig.DataDir : station.DataDir);
  BookingFile = BookingDir + "BUCHUNG" + std::to_string(station.Number) + ".DAT";
  ExtBookingFile = BookingDir + "EXTBUCH.DAT";
}

bool TBookings::BuildOutput() {
  if (!konfig_.ASCIIFormat) {
    std::memcpy(output_, &Booking, kRecordSize);
    return true;
  }
  std::string line;
  // A value too wide for its column would shift every later record: refuse it.
  if (!FormatBookingLine(Booking, &line)) return false;
  line += "\r\n";
  std::memcpy(output_, line.data(), kRecordSize);
  return true;
}

namespace {

// Opens the booking file for one append and takes its lock. Another program may
// have renamed or deleted the file while this one waited for the lock: then the
// name is opened again, so no record goes into a file already collected.
// *created tells whether this open made the file.
int OpenLocked(const std::string& path, platform::File* file, bool* created) {
  constexpr int kAttempts = 8;
  // A collector that stalls must not stall the readers: the booking fails instead.
  constexpr int kLockTimeoutMs = 2000;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    *created = false;
    int rc = file->OpenReadWrite(path);
    if (rc == platform::kErrFileNotFound) {
      rc = file->CreateNew(path);
      *created = rc == platform::kErrNone;
      // Made by someone else meanwhile: open it.
      if (rc == platform::kErrAlreadyExists) continue;
    }
    if (rc == platform::kErrNone) rc = file->Lock(kLockTimeoutMs);
    bool same = false;
    if (rc == platform::kErrNone) rc = file->IsAt(path, &same);
    if (rc != platform::kErrNone) return rc;
    if (same) return platform::kErrNone;
    file->Close();
  }
  return platform::kErrSharing;
}

}  // namespace

bool TBookings::Write() {
  Booking.Flag2 = 0;
  if (!BuildOutput()) return false;

  bool ext = Booking.Kind == kBookingExtBadge;
  std::string target = ext ? ExtBookingFile + ".TMP" : BookingFile;
  platform::File file;
  bool created = false;
  int rc = ext ? file.Create(target) : OpenLocked(target, &file, &created);
  if (rc != platform::kErrNone) return false;
  // A new file's name must survive a power cut as well as its record.
  if (created) platform::SyncDirectory(BookingDir);

  int64_t size = 0;
  size_t written = 0;
  if (file.Size(&size) != platform::kErrNone) return false;
  int64_t end = size / static_cast<int64_t>(kRecordSize) * static_cast<int64_t>(kRecordSize);
  if (file.Seek(end) != platform::kErrNone ||
      file.Write(output_, kRecordSize, &written) != platform::kErrNone || written != kRecordSize) {
    // No torn record stays behind for a collector to find.
    if (written > 0) file.Truncate(end);
    return false;
  }
  // A booking the reader is answered for should survive a power cut. A failed
  // sync leaves the whole record in the file all the same: the booking is there.
  file.Sync();
  file.Close();

  if (ext) {
    platform::DeleteFile(ExtBookingFile);
    platform::RenameNoReplace(target, ExtBookingFile);
  }
  return true;
}
