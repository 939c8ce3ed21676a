// The station's mini master data: one 632-byte record per person (badge number,
// name and a few carried fields) in MINI<nn>.DAT of the station's STAMM
// directory, found by badge through an index ordered by use and badge number.
// A stored record is either a 630-column text line ending in CR LF or the
// binary image of MiniRecord; EncodeRecord writes the form the setting
// ASCIIFormat chooses.
//
// Failure: exceptions. A record that cannot be decoded deletes the data file
// and rebuilds the index over empty records (texts::kOldMiniDeleted ends the
// message), so a damaged delivery is dropped until the other programs deliver
// new data.
// Not thread-safe: used by the card-read processing only.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "data/CFile.h"

class TKonfigTerm;

static_assert(std::endian::native == std::endian::little, "records are stored little-endian");

inline constexpr int32_t kMiniRecSize = 632;
inline constexpr int kMiniInfoCount = 12;
inline constexpr int kMiniPairCount = 32;
inline constexpr int kMiniTextLength = 30;  // characters of Name and of each InfoText

// A short string: a length byte followed by up to 30 characters.
using MiniText = uint8_t[kMiniTextLength + 1];

#pragma pack(push, 1)
struct MiniRecord {
  int32_t RecNr;       // record number, 0..9999; equals the slot
  int32_t AuswNr;      // badge number, 0..999999999
  char Initial;        // shown with a point before the name
  MiniText Name;
  uint8_t Reserved1[4];
  double Stamp;        // date with hour and minute; carried only
  MiniText InfoText[kMiniInfoCount];
  char InfoFlag[kMiniInfoCount];
  int32_t InfoVal[kMiniInfoCount];  // -999999999..999999999
  uint8_t Changed;     // 0 or 1; carried only
  uint8_t Used;        // 0 or 1: the record holds a person / the person was found
  uint8_t Pairs[kMiniPairCount][2];  // 0 none, 1..26 the letters A..Z
  uint8_t Reserved2[82];
};
#pragma pack(pop)
static_assert(sizeof(MiniRecord) == kMiniRecSize);
static_assert(offsetof(MiniRecord, AuswNr) == 4);
static_assert(offsetof(MiniRecord, Initial) == 8);
static_assert(offsetof(MiniRecord, Name) == 9);
static_assert(offsetof(MiniRecord, Reserved1) == 40);
static_assert(offsetof(MiniRecord, Stamp) == 44);
static_assert(offsetof(MiniRecord, InfoText) == 52);
static_assert(offsetof(MiniRecord, InfoFlag) == 424);
static_assert(offsetof(MiniRecord, InfoVal) == 436);
static_assert(offsetof(MiniRecord, Changed) == 484);
static_assert(offsetof(MiniRecord, Used) == 485);
static_assert(offsetof(MiniRecord, Pairs) == 486);
static_assert(offsetof(MiniRecord, Reserved2) == 550);

// The characters of a short string (at most 30).
std::string MiniTextOf(const MiniText& text);
// Stores `value`, cut to 30 characters.
void SetMiniText(MiniText& text, const std::string& value);

// True when the 632 stored bytes end in CR LF: the text form.
bool IsMiniTextForm(const void* raw);
// Decodes a stored record (text or binary form) into `out`. Raises Exception
// with texts::kInvalidMiniFormat (and the reason behind ": ") when it cannot
// be decoded; `out` is then unchanged. Touches no file.
void DecodeMiniRecord(const void* raw, MiniRecord* out);
// Encodes `rec` into 632 stored bytes: the text line with CR LF when `ascii`,
// else the binary image. Raises Exception when the record would not decode
// again (a number outside its bounds, a stamp outside 1899..3000); `raw` is
// then unchanged.
void EncodeMiniRecord(const MiniRecord& rec, bool ascii, void* raw);

class TMinistamm : public TIndexedFile {
 public:
  // `path` is the STAMM directory; `konfig` gives ASCIIFormat at each encode
  // and must outlive this object. Selects MINI01.DAT and loads nothing.
  TMinistamm(const std::string& path, const TKonfigTerm& konfig,
             platform::Clock& clock = platform::SystemClock());

  // Selects MINI<nn>.DAT of a station and loads it: MaxRec from the file's
  // length and the index (kept when it matches the data, else rebuilt).
  // Station 0 or below selects MINI01.DAT and loads nothing.
  void Open(int32_t station_no);
  // Measures MaxRec again before the index is loaded, so every person of new
  // data (a delivery that added records) is found at once.
  void Reload(const std::string& file_name, bool rebuild) override;
  // Fills `rec` with the used record of that badge; rec.Used tells whether it
  // was found. When not found, rec holds RecNr 0, AuswNr = badge and otherwise
  // what the caller passed.
  void FindByBadge(MiniRecord& rec, int32_t badge);

  void DecodeRecord(const void* raw, void* user, int32_t dir_no, int32_t sub_no,
                    int32_t rec_no) override;
  void EncodeRecord(void* raw, const void* user, int32_t dir_no, int32_t sub_no,
                    int32_t rec_no) override;
  // Records in use first, by ascending badge; the same record compares equal.
  int16_t CompareKeys(const void* rec, const void* key, int32_t index_no) override;

  int32_t StationNo = 0;

 private:
  // Deletes the data file and rebuilds the index after a record that cannot be
  // decoded; always raises.
  [[noreturn]] void DropDamagedData(const std::string& message);
  void InitMiniRecord(void* raw, void* user, int32_t rec_no) const;
  // MaxRec := the person records the data file holds (0 when it is missing).
  void MeasureRecords();

  const TKonfigTerm& konfig_;
  std::array<unsigned char, kMiniRecSize> RawBuf{};  // the raw buffer FindByBadge reads through
};

// The process-wide mini master data, created and opened by the server object.
extern std::unique_ptr<TMinistamm> Ministamm;
