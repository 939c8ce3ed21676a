// TFile: records in headerless files of fixed-size slots.
#include "data/CFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "common/UCodePage.h"
#include "common/UHelpers.h"
#include "common/UTexts.h"
#include "data/CFileInternal.h"
#include "platform/File.h"
#include "platform/Locale.h"

using namespace cfile_internal;

namespace cfile_internal {

std::string ChangeFileExt(const std::string& name, const std::string& ext) {
  size_t slash = name.rfind(platform::kPathSeparator);
  size_t dot = name.rfind('.');
  // The extension is replaced only when the last dot lies in the last path component (with / as
  // separator): "A/B.DAT" gives "A/B.KBK", but "A.X/B" gives "A.X/B.KBK".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + ext;
  return name.substr(0, dot) + ext;
}

std::string UpperCase(const std::string& s) {
  std::string r = s;
  for (char& c : r) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return r;
}

std::string DirectoryOf(const std::string& name) {
  size_t slash = name.rfind(platform::kPathSeparator);
  if (slash == std::string::npos) return {};
  if (slash == 0) return name.substr(0, 1);
  return name.substr(0, slash);
}

}  // namespace cfile_internal

namespace {

bool IsPersonenFile(const std::string& name) {
  // Matches the name anywhere in the path, in any ASCII letter case, so a longer name ending in
  // PERSONEN.DAT matches too.
  return UpperCase(name).find("PERSONEN.DAT") != std::string::npos;
}

std::string MonthName(int32_t month) {
  platform::LocaleText name = platform::ShortMonthName(month);
  // Converted to CP1252 when the platform gives the name as UTF-8, so the month part of a file
  // name is CP1252 either way.
  return name.utf8 ? Utf8ToCp1252(name.text) : name.text;
}

// A slot as the engine writes it empty: spaces ending in CR LF.
std::vector<unsigned char> BlankSlot(int32_t size) {
  // A size of 0 or less gives no bytes, size 1 gives only the LF, and size 4 gives two spaces and
  // then CR LF.
  std::vector<unsigned char> slot(static_cast<size_t>(std::max(size, 0)), ' ');
  if (slot.size() >= 2) slot[slot.size() - 2] = '\r';
  if (!slot.empty()) slot.back() = '\n';
  return slot;
}

void CheckedSeek(platform::File& file, int64_t offset) { CheckIo(file.Seek(offset)); }

}  // namespace

EListError::EListError(int32_t index) : Exception("") {
  char buf[96];
  std::snprintf(buf, sizeof buf, texts::kListIndexError, static_cast<int>(index));
  SetMessage(buf);
}

TFile::TFile(uint8_t flags)
    : Flags(static_cast<uint8_t>((flags & FlagRawIsUser) != 0 ? flags | FlagOwnBuffer : flags)) {}

TFile::~TFile() = default;

void TFile::DecodeRecord(const void*, void*, int32_t, int32_t, int32_t) {}

void TFile::EncodeRecord(void*, const void*, int32_t, int32_t, int32_t) {}

std::string TFile::GetFileName(int32_t dir_no, int32_t sub_no, int32_t rec_no) {
  // The name fields are short strings of the file format: longer values are cut.
  const std::string base = BaseName.substr(0, 8);
  const std::string ext = Ext.substr(0, 3);
  // Example with Path "D/", BaseName "ABC" and Ext "DAT": record 3 with no numbering flag gives
  // "D/ABC3.DAT", and with FlagNumbered "D/ABC.DAT"; FlagPerDir or FlagPerNumber with dir_no 5
  // adds the folder "5/".
  std::string name = Path;
  if (dir_no > 0 && (HasFlag(FlagPerDir) || HasFlag(FlagPerNumber))) {
    name += std::to_string(dir_no) + platform::kPathSeparator;
  }
  if (sub_no > 0 && HasFlag(FlagMonthly)) {
    // Under FlagMonthly alone, dir 5 and month 2 give "D/5/", then the locale's short name of
    // month 2, then ".DAT".
    name += std::to_string(dir_no) + platform::kPathSeparator + MonthName(sub_no) + "." + ext;
  } else if (rec_no == 0 || HasFlag(FlagNumbered) || HasFlag(FlagPerDir)) {
    name += base + "." + ext;
  } else {
    name += base + std::to_string(rec_no) + "." + ext;
  }
  return name;
}

void TFile::SelectFile(int32_t dir_no, int32_t sub_no, int32_t rec_no) {
  SelDirNo = dir_no;
  SelSubNo = sub_no;
  // A rec_no of 0 or less keeps the LastRecNo of an earlier call.
  if (rec_no > 0) LastRecNo = rec_no;
  FileName = GetFileName(dir_no, sub_no, rec_no);
}

void TFile::CheckRecNo(int32_t, int32_t, int32_t rec_no) const {
  // Only the record number is checked, inclusive of MinRec and MaxRec; a failure is an
  // EInOutError, which the public wrappers then decorate.
  if (rec_no > MaxRec || rec_no < MinRec) throw EInOutError(0, texts::kInvalidRecNo);
}

void TFile::InitRecord(void* raw, void* user, int32_t dir_no, int32_t sub_no, int32_t rec_no) {
  if (user != nullptr && UserRecSize > 0) std::memset(user, 0, static_cast<size_t>(UserRecSize));
  if (!HasFlag(FlagRawIsUser) && raw != nullptr && RecSize > 0) {
    std::memset(raw, 0, static_cast<size_t>(RecSize));
  }
  // The hook runs after the zeroing, so it sees cleared records and can fill in their values.
  if (OnInitRecord) OnInitRecord(*this, raw, user, dir_no, sub_no, rec_no);
}

int64_t TFile::SlotOffset(int32_t sub_no, int32_t rec_no) const {
  const int64_t slot = DiskRecSize;
  // Flags are tested in this order, so FlagNumbered or FlagPerDir wins. With DiskRecSize 128,
  // record 3 lies at 384; under FlagPerNumber, sub_no 1 lies at 0; with no slot flag, each file
  // holds one record at 0.
  if (HasFlag(FlagNumbered) || HasFlag(FlagPerDir)) return rec_no * slot;
  if (HasFlag(FlagPerNumber)) return (int64_t{sub_no} - 1) * slot;
  if (HasFlag(FlagMonthly)) return rec_no * slot;
  return 0;
}

unsigned char* TFile::RawBufferFor(void* raw, void* user) {
  unsigned char* buffer;
  if (HasFlag(FlagRawIsUser)) {
    buffer = static_cast<unsigned char*>(user);
  } else if (HasFlag(FlagOwnBuffer)) {
    const size_t size = static_cast<size_t>(std::max(RecSize, 1));
    // The own buffer grows to RecSize, at least one byte, and later calls reuse it without
    // shrinking it.
    if (own_buffer_.size() < size) own_buffer_.resize(size, 0);
    buffer = own_buffer_.data();
  } else {
    buffer = static_cast<unsigned char*>(raw);
  }
  // std::invalid_argument is no Exception, so the wrappers pass it on without the file name and
  // record number.
  if (buffer == nullptr) throw std::invalid_argument("record file: no buffer for the record");
  return buffer;
}

bool TFile::IsEmptyRecord(const unsigned char* raw) const {
  // A record counts as empty when LoadLE32 of its first four bytes equals kDeletedMark, or when
  // IsBlankRecord judges it blank.
  if (RecSize >= 4 && LoadLE32(raw) == kDeletedMark) return true;
  return IsBlankRecord(raw, RecSize);
}

void TFile::Decorate(Exception& e, const char* line_break, int32_t rec_no) const {
  // The message becomes the title with "-Dateifehler", the given line break, the old message, then
  // CR LF and the file name with the record number in brackets; reading and deleting pass CR as
  // the break, writing passes CR LF.
  e.SetMessage(Title + "-Dateifehler" + line_break + e.Message() + "\r\n(" + FileNameText(FileName) + "," +
               std::to_string(rec_no) + ")");
}

// Opens the selected file for reading. A missing file is restored from its
// backup copy or created empty, except for the personnel file.
void TFile::OpenForRead(platform::File& file) {
  int rc = file.OpenRead(FileName);
  if (rc == platform::kErrNone) return;
  // The personnel file is never restored or created here: any failure to open it is thrown.
  if (IsPersonenFile(FileName)) throw MakeIoError(rc);
  if (rc == platform::kErrPathNotFound) {
    // A missing folder is created together with an empty file.
    CheckIo(platform::CreateDirs(DirectoryOf(FileName)));
    CheckIo(file.Create(FileName));
  } else if (rc == platform::kErrFileNotFound) {
    // A missing file is first sought under its .KBK name, which is the name DeleteBody moves a
    // single-record file to; otherwise it is created empty.
    if (platform::RenameNoReplace(ChangeFileExt(FileName, ".KBK"), FileName) == platform::kErrNone) {
      CheckIo(file.OpenRead(FileName));
    } else {
      CheckIo(file.Create(FileName));
    }
  } else {
    throw MakeIoError(rc);
  }
}

bool TFile::ImageCovers(const FileImage& image, int64_t offset, int64_t needed, int64_t size) const {
  if (image.name != FileName) return false;
  // A file shorter than needed holds no record there, and ReadBody then initialises the record
  // without reading any bytes.
  if (image.length < needed) return true;  // an empty record: no bytes needed
  if (offset < image.first) return false;
  const int64_t stop = offset + std::min(size, image.length - offset);
  // Example: a window from 0 with 4096 bytes, file length 10000, and a record of 128 bytes at
  // 4000: the record ends at 4128, past the window, so a reload is needed.
  return stop <= image.first + static_cast<int64_t>(image.bytes.size());
}

// Loads the window of the selected file that holds the record at `offset`:
// the bytes before it when reading downwards, behind it when reading upwards.
void TFile::LoadImage(FileImage& image, int64_t offset, int64_t size) {
  // A different file, or a record before the window, loads downwards; a record past the window
  // loads upwards.
  const bool downwards = image.name != FileName || offset < image.first;
  platform::File file;
  OpenForRead(file);
  int64_t length = 0;
  CheckIo(file.Size(&length));
  const int64_t stop = std::clamp<int64_t>(offset + size, 0, length);
  int64_t first = std::clamp<int64_t>(offset, 0, stop);
  int64_t last = std::min(length, first + image.window);
  // Example: offset 4000, size 128, window 1024, length 10000: upwards loads 4000 to 5024,
  // downwards loads 3104 to 4128, and both hold the record.
  if (downwards) {
    first = std::max<int64_t>(0, stop - image.window);
    last = std::max(stop, first);
  }
  image.bytes.assign(static_cast<size_t>(last - first), 0);
  size_t got = 0;
  CheckedSeek(file, first);
  CheckIo(file.Read(image.bytes.data(), image.bytes.size(), &got));
  file.Close();
  image.bytes.resize(got);
  // A file cut short meanwhile counts with what is left of it.
  if (static_cast<int64_t>(got) < last - first) length = first + static_cast<int64_t>(got);
  image.name = FileName;
  image.length = length;
  image.first = first;
}

void TFile::ReadBody(FileImage* image, void* raw, void* user, int32_t dir_no, int32_t sub_no,
                     int32_t rec_no) {
  unsigned char* buffer = RawBufferFor(raw, user);
  CheckRecNo(dir_no, sub_no, rec_no);
  SelectFile(dir_no, sub_no, rec_no);
  // SelectFile must come before this, because it sets FileName, which ImageCovers and the direct
  // read both use.
  const int64_t offset = SlotOffset(sub_no, rec_no);
  const bool single = HasFlag(FlagSingleRecord);
  // A single-record file needs one byte, any other file its whole slot: record 3 at 384 with
  // 128-byte slots needs 512 bytes, and a 500-byte file gives an initialised record instead.
  const int64_t needed = offset + (single ? 1 : DiskRecSize);
  const size_t size = static_cast<size_t>(std::max(RecSize, 0));
  size_t got = 0;

  const auto wanted = static_cast<int64_t>(size);
  if (image != nullptr && !ImageCovers(*image, offset, needed, wanted)) {
    LoadImage(*image, offset, wanted);
  }
  // If even a freshly loaded window cannot hold the record, as with a window smaller than the
  // record, the record is read straight from the file.
  if (image != nullptr && ImageCovers(*image, offset, needed, wanted)) {
    if (image->length < needed) {
      InitRecord(buffer, user, dir_no, sub_no, rec_no);
      return;
    }
    std::memset(buffer, 0, size);
    got = static_cast<size_t>(std::min(wanted, image->length - offset));
    std::memcpy(buffer, image->bytes.data() + (offset - image->first), got);
  } else {
    platform::File file;
    OpenForRead(file);
    int64_t length = 0;
    CheckIo(file.Size(&length));
    if (length < needed) {
      file.Close();
      InitRecord(buffer, user, dir_no, sub_no, rec_no);
      return;
    }
    CheckedSeek(file, offset);
    std::memset(buffer, 0, size);
    CheckIo(file.Read(buffer, size, &got));
    file.Close();
  }
  if (!single && got == 0) throw EInOutError(0, kReadError);
  if (IsEmptyRecord(buffer)) {
    InitRecord(buffer, user, dir_no, sub_no, rec_no);
  } else if (!HasFlag(FlagRawIsUser)) {
    DecodeRecord(buffer, user, dir_no, sub_no, rec_no);
  }
}

void TFile::ReadRecord(void* raw, void* user, int32_t dir_no, int32_t sub_no, int32_t rec_no) {
  try {
    ReadBody(nullptr, raw, user, dir_no, sub_no, rec_no);
  } catch (Exception& e) {
    Decorate(e, "\r", rec_no);
    throw;
  }
}

// Reusing one image over several calls avoids opening the file for records that lie inside its
// window.
void TFile::ReadRecordFrom(FileImage& image, void* raw, void* user, int32_t dir_no, int32_t sub_no,
                           int32_t rec_no) {
  try {
    ReadBody(&image, raw, user, dir_no, sub_no, rec_no);
  } catch (Exception& e) {
    Decorate(e, "\r", rec_no);
    throw;
  }
}

void TFile::WriteBody(void* raw, const void* user, int32_t dir_no, int32_t sub_no, int32_t rec_no) {
  // Under FlagRawIsUser the caller's record is written as it stands.
  unsigned char* buffer = HasFlag(FlagRawIsUser) ? nullptr : RawBufferFor(raw, nullptr);
  const unsigned char* data = buffer != nullptr ? buffer : static_cast<const unsigned char*>(user);
  if (data == nullptr) throw std::invalid_argument("record file: no buffer for the record");
  CheckRecNo(dir_no, sub_no, rec_no);
  if (buffer != nullptr) EncodeRecord(buffer, user, dir_no, sub_no, rec_no);
  SelectFile(dir_no, sub_no, rec_no);
  const int64_t offset = SlotOffset(sub_no, rec_no);

  platform::File file;
  // A single-record file is emptied, or created when opening or emptying fails, before the record
  // is written.
  if (HasFlag(FlagSingleRecord)) {
    int rc = file.OpenReadWrite(FileName);
    if (rc == platform::kErrNone) rc = file.Truncate(0);
    if (rc != platform::kErrNone) CheckIo(file.Create(FileName));
    CheckedSeek(file, offset);
  } else {
    int rc = file.OpenReadWrite(FileName);
    if (rc != platform::kErrNone) {
      if (IsPersonenFile(FileName)) throw MakeIoError(rc);
      if (rc == platform::kErrPathNotFound) {
        CheckIo(platform::CreateDirs(DirectoryOf(FileName)));
        CheckIo(file.Create(FileName));
      } else if (rc == platform::kErrFileNotFound) {
        CheckIo(file.Create(FileName));
      } else {
        throw MakeIoError(rc);
      }
    }
    int64_t length = 0;
    CheckIo(file.Size(&length));
    // The length is rounded down to whole slots, so a torn slot at the end gets overwritten: 300
    // bytes with 128-byte slots give 256.
    int64_t whole = DiskRecSize > 0 ? length / DiskRecSize * DiskRecSize : length;
    if (whole < offset) {
      // Fill the gap up to the record with blank slots.
      CheckedSeek(file, whole);
      const std::vector<unsigned char> blank = BlankSlot(DiskRecSize);
      // Writing record 5 at 640 into a 256-byte file first writes blank slots at 256, 384 and 512.
      while (whole < offset) {
        WriteAll(file, blank.data(), blank.size());
        whole += DiskRecSize;
      }
    } else {
      CheckedSeek(file, offset);
    }
  }
  WriteAll(file, data, static_cast<size_t>(std::max(RecSize, 0)));
  // Pads the record to its disk slot with zeros: RecSize 120 and DiskRecSize 128 add 8 bytes.
  if (DiskRecSize > RecSize && DiskRecSize > 0) {
    const std::vector<unsigned char> padding(static_cast<size_t>(DiskRecSize - std::max(RecSize, 0)), 0);
    WriteAll(file, padding.data(), padding.size());
  }
  CheckIo(file.Close());
}

void TFile::WriteRecord(void* raw, const void* user, int32_t dir_no, int32_t sub_no,
                        int32_t rec_no) {
  try {
    WriteBody(raw, user, dir_no, sub_no, rec_no);
  } catch (Exception& e) {
    Decorate(e, "\r\n", rec_no);
    throw;
  }
}

void TFile::DeleteBody(int32_t dir_no, int32_t sub_no, int32_t rec_no) {
  // Unlike reading and writing, the file is chosen before the number is checked, so a rejected
  // number is still reported with its file name.
  SelectFile(dir_no, sub_no, rec_no);
  CheckRecNo(dir_no, sub_no, rec_no);
  if (HasFlag(FlagSingleRecord)) {
    // The old backup is dropped and the file is renamed to .KBK; a file that does not exist needs
    // nothing.
    if (PathExists(FileName, false)) {
      const std::string backup = ChangeFileExt(FileName, ".KBK");
      platform::DeleteFile(backup);
      if (platform::RenameNoReplace(FileName, backup) != platform::kErrNone) {
        throw EInOutError(0, kBackupFailed);
      }
    }
    return;
  }
  platform::File file;
  int rc = file.OpenReadWrite(FileName);
  // A missing file or folder holds no record, so there is nothing to delete.
  if (rc == platform::kErrFileNotFound || rc == platform::kErrPathNotFound) return;
  CheckIo(rc);
  int64_t length = 0;
  CheckIo(file.Size(&length));
  const int64_t whole = DiskRecSize > 0 ? length / DiskRecSize * DiskRecSize : length;
  const int64_t offset = SlotOffset(sub_no, rec_no);
  // A slot starting past the last whole slot is left alone; otherwise it is overwritten with a
  // blank slot.
  if (offset <= whole) {
    CheckedSeek(file, offset);
    const std::vector<unsigned char> blank = BlankSlot(DiskRecSize);
    WriteAll(file, blank.data(), blank.size());
  }
  CheckIo(file.Close());
}

void TFile::DeleteRecord(int32_t dir_no, int32_t sub_no, int32_t rec_no) {
  try {
    DeleteBody(dir_no, sub_no, rec_no);
  } catch (Exception& e) {
    Decorate(e, "\r", rec_no);
    throw;
  }
}
