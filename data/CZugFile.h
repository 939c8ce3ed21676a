// The access files of one access reader, in the station's STAMM directory:
// the access plan ZPLN<station><reader>.DAT (per person and day, which access
// model applies) and the access model file ZMOD<station><reader>.DAT (per model,
// the allowed time window of each weekday and of special days). Both are
// numbered record files read as stored (no decoding); the server never writes
// them.
//
// Failure: exceptions of the record file engine (a record number outside
// 0..9999, file system errors). A missing file or record reads as all zeros.
// Not thread-safe: used by the access decision only.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "data/CFile.h"

static_assert(std::endian::native == std::endian::little, "records are stored little-endian");

inline constexpr int32_t kZutPlanRecSize = 380;
inline constexpr int32_t kZutModRecSize = 66;
inline constexpr int kZutPlanDays = 360;
inline constexpr int kZutModDays = 8;  // Monday..Sunday, then the special day

// A DayModels entry (and the low byte of DefaultModel): model number and mark.
inline constexpr uint8_t kZutModelMask = 0x7F;
inline constexpr uint8_t kZutSpecialDay = 0x80;

#pragma pack(push, 1)
struct TZutPlanRecord {
  int32_t Reserved;       // not evaluated (the deleted mark lies here)
  int32_t DefaultModel;   // only the low byte counts: every day outside the table
  double StartDate;       // the day DayModels[0] describes
  int32_t DayCount;       // valid entries of DayModels, at most 360
  uint8_t DayModels[kZutPlanDays];  // entry k: day StartDate + k
};

struct TZutModRecord {
  int16_t Reserved;
  // Allowed window in minutes after midnight, both ends included; index 0 is
  // Monday, 6 Sunday, 7 the special day.
  int16_t FromMinute[kZutModDays];
  int16_t ToMinute[kZutModDays];
  int16_t Rest[16];       // not evaluated
};
#pragma pack(pop)
static_assert(sizeof(TZutPlanRecord) == kZutPlanRecSize);
static_assert(offsetof(TZutPlanRecord, DefaultModel) == 4);
static_assert(offsetof(TZutPlanRecord, StartDate) == 8);
static_assert(offsetof(TZutPlanRecord, DayCount) == 16);
static_assert(offsetof(TZutPlanRecord, DayModels) == 20);
static_assert(sizeof(TZutModRecord) == kZutModRecSize);
static_assert(offsetof(TZutModRecord, FromMinute) == 2);
static_assert(offsetof(TZutModRecord, ToMinute) == 18);
static_assert(offsetof(TZutModRecord, Rest) == 34);

// Access plan file: record n is the plan of the person with mini master RecNr n.
class TZutPlanFile : public TFile {
 public:
  // `dir` is the STAMM directory. Opens nothing.
  explicit TZutPlanFile(const std::string& dir);
  // Selects ZPLN + two digits of the station + two of the reader + ".DAT" in `dir`.
  void SelectReader(int32_t station_no, int32_t reader_no, const std::string& dir);
};

// Access model file: record n is access model n (0..127 in use).
class TZutModFile : public TFile {
 public:
  explicit TZutModFile(const std::string& dir);
  void SelectReader(int32_t station_no, int32_t reader_no, const std::string& dir);
};

// One access plan record, read from a plan file.
class TZutPlan {
 public:
  // `file` must outlive this object.
  explicit TZutPlan(TZutPlanFile& file) : file_(file) {}
  // Reads record `rec_no` of the selected file; all zeros when it is empty.
  void Read(int32_t rec_no);

  TZutPlanRecord Rec{};
  int32_t RecNo = 0;  // the record read last

 private:
  TZutPlanFile& file_;
};

// One access model record, read from a model file.
class TZutMod {
 public:
  explicit TZutMod(TZutModFile& file) : file_(file) {}
  void Read(int32_t rec_no);

  TZutModRecord Rec{};
  int32_t RecNo = 0;

 private:
  TZutModFile& file_;
};

// The process-wide access files, created by the server object.
extern std::unique_ptr<TZutPlanFile> ZutPlanFile;
extern std::unique_ptr<TZutModFile> ZutModFile;
