// The record file engine under every record-structured data file.
//
// TFile reads, writes and deletes fixed-size records in headerless files,
// addressed by (DirNo, SubNo, RecNo); TCachedFile keeps a few records in memory
// and reloads when another program replaces the file (time-stamp check);
// TIndexedFile adds sorted indexes (TIndex) that live in index files beside the
// data file. Every operation opens its file and closes it again.
//
// Failure: everything is an exception. An exception leaving ReadRecord,
// WriteRecord or DeleteRecord keeps its class and code and has its message
// rewritten to Title + "-Dateifehler" + line break (CR, for writes CR LF) +
// message + CR LF + "(" file name "," record number ")". The engine's own
// failures are EInOutError with code 0 ("Fehler beim Schreiben" for any short
// write); platform failures keep their code. Index file errors carry " (" +
// index file name + ")"; an index position that does not exist is EListError.
// A missing record buffer is a programming error (std::invalid_argument).
// Not thread-safe: one thread at a time per object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/UDateTime.h"
#include "common/UErrors.h"
#include "platform/Clock.h"

namespace platform {
class File;
}

// Mode bits of a record file.
inline constexpr uint8_t FlagRawIsUser = 0x01;     // stored form = caller's form, no Decode/Encode
inline constexpr uint8_t FlagSingleRecord = 0x02;  // the file holds one record
inline constexpr uint8_t FlagNumbered = 0x04;      // one file; record n at n * DiskRecSize
inline constexpr uint8_t FlagNoReadCheck = 0x08;   // a cached read does not look for a change
inline constexpr uint8_t FlagMonthly = 0x10;       // one file per month
inline constexpr uint8_t FlagPerNumber = 0x20;     // one file per record number, slot by SubNo
inline constexpr uint8_t FlagOwnBuffer = 0x40;     // the file keeps its own raw buffer
inline constexpr uint8_t FlagPerDir = 0x80;        // files in a sub-directory named by DirNo

// First four bytes of a slot that was deleted (little-endian in the file).
inline constexpr uint32_t kDeletedMark = 0x12345678;

// An index into a list that does not hold that position.
class EListError : public Exception {
 public:
  explicit EListError(int32_t index);
};

// A record file: fixed-size slots without header, one record per slot.
// A subclass sets Path (with trailing separator), BaseName, Ext, the three sizes
// and MinRec/MaxRec after construction.
class TFile {
 public:
  // Gives an empty record its initial content (after the zero-fill).
  using InitRecordEvent = std::function<void(TFile& sender, void* raw, void* user, int32_t dir_no,
                                             int32_t sub_no, int32_t rec_no)>;

  explicit TFile(uint8_t flags);
  virtual ~TFile();
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;

  // Stored form in `raw` -> caller's form in `user`. Default: nothing.
  virtual void DecodeRecord(const void* raw, void* user, int32_t dir_no, int32_t sub_no,
                            int32_t rec_no);
  // Caller's form in `user` -> stored form in `raw`. Default: nothing.
  virtual void EncodeRecord(void* raw, const void* user, int32_t dir_no, int32_t sub_no,
                            int32_t rec_no);
  virtual std::string GetFileName(int32_t dir_no, int32_t sub_no, int32_t rec_no);
  // Leaves a complete record in the caller's buffer: the stored one or an
  // initialized empty one. A missing file is created (restoring its backup copy).
  virtual void ReadRecord(void* raw, void* user, int32_t dir_no, int32_t sub_no, int32_t rec_no);
  // Writes one record, filling a gap before it with blank slots.
  virtual void WriteRecord(void* raw, const void* user, int32_t dir_no, int32_t sub_no,
                           int32_t rec_no);
  // Marks a slot blank; a single-record file moves to its backup copy.
  virtual void DeleteRecord(int32_t dir_no, int32_t sub_no, int32_t rec_no);

  void SelectFile(int32_t dir_no, int32_t sub_no, int32_t rec_no);
  // Raises "Ungültige Recordnummer" outside MinRec..MaxRec.
  void CheckRecNo(int32_t dir_no, int32_t sub_no, int32_t rec_no) const;
  void InitRecord(void* raw, void* user, int32_t dir_no, int32_t sub_no, int32_t rec_no);
  // Byte offset of a record's slot in its file.
  int64_t SlotOffset(int32_t sub_no, int32_t rec_no) const;
  bool HasFlag(uint8_t flag) const { return (Flags & flag) != 0; }

  uint8_t Flags;
  InitRecordEvent OnInitRecord;
  std::string FileName;       // full name of the file selected last
  int32_t RecSize = 0;        // bytes of the stored form
  int32_t DiskRecSize = 0;    // bytes of a slot (zero padding behind RecSize)
  int32_t UserRecSize = 0;    // bytes of the caller's form
  std::string BaseName;       // first part of the file name; at most 8 characters count
  int32_t LastRecNo = -1;
  int32_t SelDirNo = 0;
  int32_t SelSubNo = 0;
  std::string Ext;            // extension without the point; at most 3 characters count
  std::string Path;           // directory, with trailing separator
  int32_t MinRec = 0;
  int32_t MaxRec = 0;
  int32_t HighRec = 0;        // highest record the cache and index layers cover
  std::string Title;          // prefix of error messages
  int32_t BusyCount = 0;      // index work in progress: no change check
  int32_t ReloadDepth = 0;    // reload in progress: reads and writes bypass the cache

 protected:
  // A window of one file's bytes, loaded once to read many of its records in a
  // row. Reads through it behave exactly like ReadRecord.
  struct FileImage {
    int64_t window = int64_t{4} << 20;  // bytes loaded at a time
    std::string name;              // the file loaded; empty before the first read
    int64_t length = 0;            // length of the whole file
    int64_t first = 0;             // offset of bytes[0] in the file
    std::vector<unsigned char> bytes;
  };
  void ReadRecordFrom(FileImage& image, void* raw, void* user, int32_t dir_no, int32_t sub_no,
                      int32_t rec_no);

 private:
  unsigned char* RawBufferFor(void* raw, void* user);
  void ReadBody(FileImage* image, void* raw, void* user, int32_t dir_no, int32_t sub_no,
                int32_t rec_no);
  void WriteBody(void* raw, const void* user, int32_t dir_no, int32_t sub_no, int32_t rec_no);
  void DeleteBody(int32_t dir_no, int32_t sub_no, int32_t rec_no);
  void OpenForRead(platform::File& file);
  void LoadImage(FileImage& image, int64_t offset, int64_t size);
  bool ImageCovers(const FileImage& image, int64_t offset, int64_t needed, int64_t size) const;
  bool IsEmptyRecord(const unsigned char* raw) const;
  void Decorate(Exception& e, const char* line_break, int32_t rec_no) const;

  std::vector<unsigned char> own_buffer_;
};

// One cached record.
struct CacheEntry {
  int32_t DirNo = 0;
  int32_t SubNo = 0;
  int32_t RecNo = 0;
  int32_t LastUse = 0;         // tick count of the last use
  std::string FileName;        // file of the record when the entry was made
  TDateTime FileAge = 0;       // time-stamp of that file at the last read or write
  TDateTime ChangeTime = 0;    // start of the entry's settling window, 0 when none
  std::vector<unsigned char> UserCopy;  // empty when no caller's buffer was given
  std::vector<unsigned char> RawCopy;   // empty when no raw buffer was given
};

// A record file with a small cache in front and change detection by time-stamp.
class TCachedFile : public TFile {
 public:
  using BusyEvent = std::function<void(TCachedFile& sender, bool active)>;

  // `clock` gives "now" for the change detection and the ticks for the cache.
  TCachedFile(uint8_t flags, int32_t cache_size, platform::Clock& clock = platform::SystemClock());
  ~TCachedFile() override;

  void ReadRecord(void* raw, void* user, int32_t dir_no, int32_t sub_no, int32_t rec_no) override;
  void WriteRecord(void* raw, const void* user, int32_t dir_no, int32_t sub_no,
                   int32_t rec_no) override;
  void DeleteRecord(int32_t dir_no, int32_t sub_no, int32_t rec_no) override;
  // Drops what the cache holds; subclasses reload their derived data.
  virtual void Reload(const std::string& file_name, bool rebuild);

  // Looks at the file's time-stamp and reloads when it changed or recently
  // changed, when the last reload failed, or when a change was announced; true
  // when it reloaded.
  bool CheckForChange();
  // Makes the next check reload, whatever the time-stamp says (the file was
  // replaced by one that may carry the same time-stamp).
  void AnnounceChange() { reload_due_ = true; }
  // Empties the cache.
  void Flush(const std::string& file_name);
  // Binary search; `pos` is the match or where the address belongs.
  bool FindEntry(int32_t dir_no, int32_t sub_no, int32_t rec_no, int32_t& pos) const;
  // Stores a record, evicting the least recently used entry when full.
  int32_t AddEntry(int32_t dir_no, int32_t sub_no, int32_t rec_no, const void* raw,
                   const void* user);
  const CacheEntry& Entry(int32_t index) const { return *cache_[static_cast<size_t>(index)]; }
  int32_t EntryCount() const { return static_cast<int32_t>(cache_.size()); }

  TDateTime LastAge = 0;      // time-stamp at the last check or noted load
  TDateTime ChangeTime = 0;   // moment a change was noticed; 0 when no window is open
  BusyEvent OnBusy;
  int32_t CacheSize;
  bool QuietBusy = false;

 protected:
  void Busy(bool active);
  // The data was just loaded from the file as it stood at `age`, taken before
  // the load: the next check reloads only when the time-stamp moves. A file
  // changed within the settling window may still be written and stays due.
  void NoteLoaded(TDateTime age);

 private:
  CacheEntry* EntryAt(int32_t dir_no, int32_t sub_no, int32_t rec_no);
  void Touch(CacheEntry& entry);
  void CopyIn(CacheEntry& entry, const void* raw, const void* user) const;

  std::vector<std::unique_ptr<CacheEntry>> cache_;  // sorted by address
  platform::Clock& clock_;
  // A reload failed or a change was announced: the next check reloads. What a
  // failed reload left behind (an emptied index) is never answered from.
  bool reload_due_ = false;
};

class TIndexedFile;

// Record numbers of an indexed file in the order of one key.
class TIndex {
 public:
  TIndex(TIndexedFile& owner, int32_t index_no);
  virtual ~TIndex() = default;
  TIndex(const TIndex&) = delete;
  TIndex& operator=(const TIndex&) = delete;

  // First position whose record does not sort before `key`; true when that
  // record's key equals it. Reads the probed records through the owner.
  virtual bool Find(const void* key, int32_t& pos);
  // Inserts `rec_no` before the records with an equal key; its position.
  virtual int32_t Add(const void* key, int32_t rec_no);
  // Moves `rec_no` to the place of `key` and saves the index file.
  void Update(const void* key, int32_t rec_no);
  void SaveToFile();
  // Sets `need_rebuild` when the index file does not fit the data file.
  void LoadFromFile(bool& need_rebuild);

  int32_t RecNoAt(int32_t pos) const;
  int32_t IndexOfRecNo(int32_t rec_no) const;
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  int32_t Capacity() const { return capacity_; }
  void Clear() { items_.clear(); }
  void SetCapacity(int32_t capacity);
  void Insert(int32_t pos, int32_t rec_no);
  void Delete(int32_t pos);

  // The binary search of Find over records that `fetch` supplies by number.
  template <typename Fetch>
  int32_t Search(const void* key, Fetch&& fetch, bool& found) const;

  std::string FileName;
  TIndexedFile& Owner;
  int32_t IndexNo;

 private:
  std::vector<int32_t> items_;
  int32_t capacity_ = 0;
};

// A cached, numbered record file with up to ten sorted indexes.
class TIndexedFile : public TCachedFile {
 public:
  using WorkProc = std::function<void(TIndexedFile&)>;
  using RunProgressEvent = std::function<void(const std::string& caption, int32_t first,
                                              const WorkProc& work, int32_t last)>;
  using ProgressEvent = std::function<void(const std::string& text, int32_t step_no)>;
  using ProgressDoneEvent = std::function<void()>;

  static constexpr int32_t kMaxIndexes = 10;

  TIndexedFile(const std::string& path, const std::string& base_name, const std::string& ext,
               int32_t index_count, int32_t cache_size,
               platform::Clock& clock = platform::SystemClock());
  ~TIndexedFile() override;

  void ReadRecord(void* raw, void* user, int32_t dir_no, int32_t sub_no, int32_t rec_no) override;
  void WriteRecord(void* raw, const void* user, int32_t dir_no, int32_t sub_no,
                   int32_t rec_no) override;
  // Loads the index files of `file_name` and keeps them when they match the
  // data (every record in key order); otherwise rebuilds every index.
  void Reload(const std::string& file_name, bool rebuild) override;
  virtual void RunWithProgress(const std::string& caption, int32_t first, const WorkProc& work,
                               int32_t last);
  virtual void Progress(const std::string& text, int32_t step_no);
  virtual void ProgressDone();
  // Negative when `rec` sorts before `key`, 0 when equal, positive after.
  virtual int16_t CompareKeys(const void* rec, const void* key, int32_t index_no);

  bool Find(const void* key, int32_t index_no, int32_t& pos);
  // Reads the record at position `pos` of index `index_no` (record `pos` when
  // there is no such index); nothing when `pos` lies outside the index.
  void ReadAt(void* raw, void* user, int32_t pos, int32_t index_no);
  void Rebuild();
  // Rebuilds every index from the records, highest number first, and saves them.
  void BuildIndexes();

  TIndex& Index(int32_t index_no);
  // True when every index lists the records in the order of its key. Reads
  // every record; false when they do not fit in memory.
  bool IndexesMatchData();

  RunProgressEvent OnRunProgress;
  ProgressEvent OnProgress;
  ProgressDoneEvent OnProgressDone;
  int32_t IndexCount;

 private:
  void ReadForBuild(FileImage& image, void* raw, void* user, int32_t rec_no);

  std::vector<std::unique_ptr<TIndex>> indexes_;
};

template <typename Fetch>
int32_t TIndex::Search(const void* key, Fetch&& fetch, bool& found) const {
  int32_t lo = 0;
  int32_t hi = Count() - 1;
  found = false;
  while (hi >= lo) {
    int32_t mid = lo + (hi - lo) / 2;
    int c = fetch(RecNoAt(mid), key);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) found = true;
    }
  }
  return lo;
}
