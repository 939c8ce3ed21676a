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

bool TBookings::Write() {
  Booking.Flag2 = 0;
  if (!BuildOutput()) return false;

  bool ext = Booking.Kind == kBookingExtBadge;
  std::string target = ext ? ExtBookingFile + ".TMP" : BookingFile;
  platform::File file;
  int rc;
  if (ext) {
    rc = file.Create(target);
  } else {
    rc = file.OpenReadWrite(target);
    if (rc == platform::kErrFileNotFound) rc = file.Create(target);
  }
  if (rc != platform::kErrNone) return false;

  int64_t size = 0;
  size_t written = 0;
  if (file.Size(&size) != platform::kErrNone) return false;
  int64_t end = size / static_cast<int64_t>(kRecordSize) * static_cast<int64_t>(kRecordSize);
  if (file.Seek(end) != platform::kErrNone ||
      file.Write(output_, kRecordSize, &written) != platform::kErrNone || written != kRecordSize) {
    return false;
  }
  // A booking the reader was answered for must survive a power cut.
  if (file.Sync() != platform::kErrNone || file.Close() != platform::kErrNone) return false;

  if (ext) {
    platform::DeleteFile(ExtBookingFile);
    platform::RenameNoReplace(target, ExtBookingFile);
  }
  return true;
}
