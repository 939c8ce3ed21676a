// The access plan and access model files: plain numbered record files.
#include "data/CZugFile.h"

#include "common/UHelpers.h"

std::unique_ptr<TZutPlanFile> ZutPlanFile;
std::unique_ptr<TZutModFile> ZutModFile;

namespace {

constexpr uint8_t kZutFlags = FlagRawIsUser | FlagNumbered | FlagOwnBuffer;

// Disk, in-memory and user record sizes all equal the record size, so a record is copied as
// stored. MinRec..MaxRec bound record numbers to 0..9999, and the fuzz test expects numbers
// outside that range to be refused.
void SetUp(TFile& file, const std::string& dir, const char* stem, int32_t rec_size) {
  file.Path = AddBackslash(dir);
  file.BaseName = stem;
  file.Ext = "DAT";
  file.RecSize = rec_size;
  file.DiskRecSize = rec_size;
  file.UserRecSize = rec_size;
  file.MinRec = 0;
  file.MaxRec = 9999;
}

// ZeroPad gives two digits each, so station 1 and reader 2 give ZPLN0102, the name the fuzz test
// writes.
std::string ReaderName(const char* stem, int32_t station_no, int32_t reader_no) {
  return stem + ZeroPad(station_no, 2) + ZeroPad(reader_no, 2);
}

}  // namespace

TZutPlanFile::TZutPlanFile(const std::string& dir) : TFile(kZutFlags) {
  SetUp(*this, dir, "ZPLN", kZutPlanRecSize);
}

// Only the base name and path change here; the DAT extension and the record sizes stay as the
// constructor set them.
void TZutPlanFile::SelectReader(int32_t station_no, int32_t reader_no, const std::string& dir) {
  BaseName = ReaderName("ZPLN", station_no, reader_no);
  Path = AddBackslash(dir);
  SelectFile(0, 0, 0);  // errors before the first read name this file
}

TZutModFile::TZutModFile(const std::string& dir) : TFile(kZutFlags) {
  SetUp(*this, dir, "ZMOD", kZutModRecSize);
}

void TZutModFile::SelectReader(int32_t station_no, int32_t reader_no, const std::string& dir) {
  BaseName = ReaderName("ZMOD", station_no, reader_no);
  Path = AddBackslash(dir);
  SelectFile(0, 0, 0);  // errors before the first read name this file
}

// RecNo is stored before the read, so it holds the requested number even when ReadRecord throws.
void TZutPlan::Read(int32_t rec_no) {
  RecNo = rec_no;
  file_.ReadRecord(nullptr, &Rec, 0, 0, rec_no);
}

void TZutMod::Read(int32_t rec_no) {
  RecNo = rec_no;
  file_.ReadRecord(nullptr, &Rec, 0, 0, rec_no);
}
