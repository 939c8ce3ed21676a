// The booking writer: one 128-byte booking record, filled field by field by the
// card-read processing and appended to the station's booking file on request,
// as a 126-column text line with CR LF or as the binary record (setting
// ASCIIFormat, read at each write).
//
// Failure: Write answers false and raises nothing; a booking is reported written
// once its whole record is in the file. A failed write leaves no part of its
// record behind.
//
// Collection on Linux: Write holds the booking file's advisory lock for the whole
// append; a collector takes the same lock (korterm-data collect), so a record
// never lands in a file that was collected meanwhile.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

class TKonfigTerm;
class TStation;

// Booking kinds.
inline constexpr uint8_t kBookingUnknown = 0;
inline constexpr uint8_t kBookingTime = 1;    // "PZE": a badge at a time-recording reader
inline constexpr uint8_t kBookingAccess = 5;  // "Zutritt": a badge at an access reader
inline constexpr uint8_t kBookingExtBadge = 7;  // "ExtAusw": only the last one is kept

static_assert(std::endian::native == std::endian::little, "records are stored little-endian");

#pragma pack(push, 1)
struct TBookingRecord {
  uint8_t Kind;
  uint32_t Badge;  // card serials are unsigned 32-bit numbers
  double Time;  // days since 30 December 1899, local time
  int16_t TermNo;
  int16_t StationNo;
  int16_t TimeReaderNo;
  int16_t AccessReaderNo;
  int16_t AccessGranted;  // -1 granted, 0 not
  int32_t Value1;
  int32_t Value2;
  int32_t Value3;
  int32_t Value4;
  int16_t Flag2;
  int32_t Number5;
  uint8_t Rest[83];
};
#pragma pack(pop)
static_assert(sizeof(TBookingRecord) == 128);
static_assert(offsetof(TBookingRecord, Badge) == 1);
static_assert(offsetof(TBookingRecord, Time) == 5);
static_assert(offsetof(TBookingRecord, TermNo) == 13);
static_assert(offsetof(TBookingRecord, StationNo) == 15);
static_assert(offsetof(TBookingRecord, TimeReaderNo) == 17);
static_assert(offsetof(TBookingRecord, AccessReaderNo) == 19);
static_assert(offsetof(TBookingRecord, AccessGranted) == 21);
static_assert(offsetof(TBookingRecord, Value1) == 23);
static_assert(offsetof(TBookingRecord, Value4) == 35);
static_assert(offsetof(TBookingRecord, Flag2) == 39);
static_assert(offsetof(TBookingRecord, Number5) == 41);
static_assert(offsetof(TBookingRecord, Rest) == 45);

// The text line of a booking without its CR LF; false when a value does not fit
// its column (the line would not be 126 characters).
bool FormatBookingLine(const TBookingRecord& rec, std::string* line);

class TBookings {
 public:
  static constexpr size_t kRecordSize = 128;

  // `konfig` gives the data directory and ASCIIFormat; both must outlive this object.
  TBookings(const TStation& station, const TKonfigTerm& konfig);
  TBookings(const TBookings&) = delete;
  TBookings& operator=(const TBookings&) = delete;

  // Appends the current record at the end of the file counted in whole records.
  bool Write();

  TBookingRecord Booking{};
  const TStation& Station;
  std::string BookingDir;
  std::string BookingFile;
  std::string ExtBookingFile;

 private:
  bool BuildOutput();

  const TKonfigTerm& konfig_;
  uint8_t output_[kRecordSize] = {};
};
