// TIndex and TIndexedFile: sorted indexes of record numbers, kept in index files.
#include <algorithm>
#include <cstring>

#include "common/UCodePage.h"
#include "data/CFile.h"
#include "data/CFileInternal.h"
#include "platform/File.h"

using namespace cfile_internal;

namespace {

// Memory a rebuild may take to hold every record in the caller's form.
constexpr int64_t kMaxBuildBytes = int64_t{256} << 20;

std::string IndexFileName(const std::string& data_file, int32_t index_no) {
  return ChangeFileExt(data_file, ".X" + std::to_string(index_no));
}

// Adds the file name in brackets behind the message of an I/O exception before it is rethrown, so
// a failure names the index file it concerns.
void AppendFileName(Exception& e, const std::string& name) {
  e.SetMessage(e.Message() + " (" + FileNameText(name) + ")");
}

}  // namespace

// ---- TIndex ----

TIndex::TIndex(TIndexedFile& owner, int32_t index_no)
    : FileName(IndexFileName(owner.FileName, index_no)), Owner(owner), IndexNo(index_no) {}

// Gives 0 for a position outside 0..Count()-1 instead of raising, so callers that walk positions
// need no separate bounds check.
int32_t TIndex::RecNoAt(int32_t pos) const {
  if (pos < 0 || pos >= Count()) return 0;
  return items_[static_cast<size_t>(pos)];
}

// A linear scan, so the cost grows with the record count; -1 when rec_no is not in the index.
int32_t TIndex::IndexOfRecNo(int32_t rec_no) const {
  auto it = std::find(items_.begin(), items_.end(), rec_no);
  return it == items_.end() ? -1 : static_cast<int32_t>(it - items_.begin());
}

// A negative capacity is taken as 0. LoadFromFile and BuildIndexes set it to HighRec, and
// LoadFromFile expects the stored count to equal it.
void TIndex::SetCapacity(int32_t capacity) { capacity_ = std::max(capacity, 0); }

// pos == Count() is allowed and appends at the end; anything outside 0..Count() raises EListError.
void TIndex::Insert(int32_t pos, int32_t rec_no) {
  if (pos < 0 || pos > Count()) throw EListError(pos);
  items_.insert(items_.begin() + pos, rec_no);
}

void TIndex::Delete(int32_t pos) {
  if (pos < 0 || pos >= Count()) throw EListError(pos);
  items_.erase(items_.begin() + pos);
}

// The buffers are sized at least 1 byte, so a zero record size still gives valid pointers. The
// comparator reads each probed record into `user` and compares it with the key through the owner's
// CompareKeys, so each probe costs one record read. On return, pos is the position Add inserts at;
// the result tells whether a record compared equal.
bool TIndex::Find(const void* key, int32_t& pos) {
  Counted busy(Owner.BusyCount);
  std::vector<unsigned char> raw(static_cast<size_t>(std::max(Owner.RecSize, 1)), 0);
  std::vector<unsigned char> user(static_cast<size_t>(std::max(Owner.UserRecSize, 1)), 0);
  bool found = false;
  pos = Search(
      key,
      [&](int32_t rec_no, const void* k) {
        Owner.ReadRecord(raw.data(), user.data(), 0, 0, rec_no);
        return Owner.CompareKeys(user.data(), k, IndexNo);
      },
      found);
  return found;
}

// The insert position is taken from Find whether or not an equal key was met, so a duplicate key
// is inserted as well, never rejected.
int32_t TIndex::Add(const void* key, int32_t rec_no) {
  int32_t pos = 0;
  Find(key, pos);
  Insert(pos, rec_no);
  return pos;
}

// Precondition: rec_no must already be in the index, or IndexOfRecNo gives -1 and Delete raises
// EListError. Removing the record first keeps it from being compared with its own old position.
// The index file is rewritten on every update.
void TIndex::Update(const void* key, int32_t rec_no) {
  Delete(IndexOfRecNo(rec_no));
  Add(key, rec_no);
  SaveToFile();
}

// An existing file is opened and truncated; when either step fails, the file is created anew.
// Layout: a little-endian 32-bit count, then one little-endian 32-bit record number per position.
// For 3 records that is 16 bytes.
void TIndex::SaveToFile() {
  try {
    platform::File file;
    int rc = file.OpenReadWrite(FileName);
    if (rc == platform::kErrNone) rc = file.Truncate(0);
    if (rc != platform::kErrNone) CheckIo(file.Create(FileName));
    std::vector<unsigned char> bytes(4 + 4 * items_.size());
    StoreLE32(bytes.data(), static_cast<uint32_t>(Count()));
    for (size_t i = 0; i < items_.size(); ++i) {
      StoreLE32(bytes.data() + 4 + 4 * i, static_cast<uint32_t>(items_[i]));
    }
    WriteAll(file, bytes.data(), bytes.size());
    CheckIo(file.Close());
  } catch (EInOutError& e) {
    AppendFileName(e, FileName);
    throw;
  }
}

// need_rebuild is shared across all indexes of one reload: once an earlier index set it, later
// ones are not read at all.
void TIndex::LoadFromFile(bool& need_rebuild) {
  if (need_rebuild) return;
  items_.clear();
  // The header count must equal HighRec. With MinRec 1 and HighRec 100, the file must hold exactly
  // 100 entries.
  SetCapacity(Owner.HighRec);
  try {
    platform::File file;
    int rc = file.OpenRead(FileName);
    // A missing directory is created, except for names containing PERSONEN; those fall through to
    // CheckIo(rc) and raise. A newly created file is empty, so the header read below comes up
    // short and a rebuild follows.
    if (rc == platform::kErrPathNotFound &&
        UpperCase(FileName).find("PERSONEN") == std::string::npos) {
      CheckIo(platform::CreateDirs(DirectoryOf(FileName)));
      CheckIo(file.Create(FileName));
    } else if (rc == platform::kErrFileNotFound) {
      CheckIo(file.Create(FileName));
    } else {
      CheckIo(rc);
    }
    unsigned char head[4] = {};
    size_t got = 0;
    CheckIo(file.Read(head, sizeof head, &got));
    if (got < sizeof head || static_cast<int32_t>(LoadLE32(head)) != capacity_) {
      need_rebuild = true;
      return;
    }
    std::vector<unsigned char> bytes(4 * static_cast<size_t>(capacity_));
    CheckIo(file.Read(bytes.data(), bytes.size(), &got));
    if (got < bytes.size()) {
      need_rebuild = true;
      return;
    }
    // Every record MinRec..HighRec exactly once; anything else is not trusted.
    const int32_t low = Owner.MinRec;
    std::vector<bool> seen(static_cast<size_t>(capacity_), false);
    items_.reserve(static_cast<size_t>(capacity_));
    for (size_t i = 0; i < static_cast<size_t>(capacity_); ++i) {
      const auto rec_no = static_cast<int32_t>(LoadLE32(bytes.data() + 4 * i));
      const int64_t slot = int64_t{rec_no} - low;
      // The slot test allows record numbers MinRec..MinRec+capacity_-1, and `seen` rejects a
      // second occurrence. Any entry that fails empties the index, so no half-loaded order is
      // used.
      if (rec_no > Owner.HighRec || slot < 0 || slot >= capacity_ || seen[static_cast<size_t>(slot)]) {
        items_.clear();
        need_rebuild = true;
        return;
      }
      seen[static_cast<size_t>(slot)] = true;
      items_.push_back(rec_no);
    }
  } catch (Exception& e) {
    AppendFileName(e, FileName);
    throw;
  }
}

// ---- TIndexedFile ----

TIndexedFile::TIndexedFile(const std::string& path, const std::string& base_name,
                           const std::string& ext, int32_t index_count, int32_t cache_size,
                           platform::Clock& clock)
    : TCachedFile(FlagNumbered | FlagNoReadCheck, cache_size, clock),
      IndexCount(std::clamp(index_count, 0, kMaxIndexes)) {
  // The base name is cut to 8 characters and the extension to 3.
  BaseName = base_name.substr(0, 8);
  Ext = ext.substr(0, 3);
  Path = path;
  SelectFile(0, 0, 1);
  // One TIndex per index number; each holds a reference back to this file.
  for (int32_t i = 0; i < IndexCount; ++i) indexes_.push_back(std::make_unique<TIndex>(*this, i));
}

// Clearing in the body destroys the indexes, which refer to this object, before the TCachedFile
// part is destroyed.
TIndexedFile::~TIndexedFile() { indexes_.clear(); }

TIndex& TIndexedFile::Index(int32_t index_no) {
  if (index_no < 0 || index_no >= IndexCount) throw EListError(index_no);
  return *indexes_[static_cast<size_t>(index_no)];
}

// The default treats all records as equal; derived files override it to give the indexes an order.
int16_t TIndexedFile::CompareKeys(const void*, const void*, int32_t) { return 0; }

void TIndexedFile::RunWithProgress(const std::string& caption, int32_t first, const WorkProc& work,
                                   int32_t last) {
  // The work goes through OnRunProgress only when both handlers are set; otherwise it runs at once
  // on this file.
  if (OnProgress && OnRunProgress) {
    OnRunProgress(caption, first, work, last);
  } else {
    work(*this);
  }
}

void TIndexedFile::Progress(const std::string& text, int32_t step_no) {
  if (OnProgress) OnProgress(text, step_no);
}

void TIndexedFile::ProgressDone() {
  if (OnProgressDone) OnProgressDone();
}

void TIndexedFile::ReadRecord(void* raw, void* user, int32_t dir_no, int32_t sub_no,
                              int32_t rec_no) {
  // During a reload the change check is skipped, so index loading and rebuilding read the file as
  // it is without starting another reload.
  if (ReloadDepth > 0) {
    TCachedFile::ReadRecord(raw, user, dir_no, sub_no, rec_no);
    return;
  }
  CheckForChange();
  Counted busy(BusyCount);
  TCachedFile::ReadRecord(raw, user, dir_no, sub_no, rec_no);
}

void TIndexedFile::WriteRecord(void* raw, const void* user, int32_t dir_no, int32_t sub_no,
                               int32_t rec_no) {
  if (ReloadDepth > 0) {
    TCachedFile::WriteRecord(raw, user, dir_no, sub_no, rec_no);
    return;
  }
  // One busy signal for the whole write: the inner cached write stays silent.
  BusyEvent busy = std::move(OnBusy);
  OnBusy = nullptr;
  if (!QuietBusy && busy) busy(*this, true);
  auto done = [&] {
    OnBusy = std::move(busy);
    if (!QuietBusy && OnBusy) OnBusy(*this, false);
  };
  try {
    // The indexes follow the new content before the record is written.
    for (auto& index : indexes_) index->Update(user, rec_no);
    TCachedFile::WriteRecord(raw, user, dir_no, sub_no, rec_no);
  } catch (...) {
    done();
    throw;
  }
  done();
}

void TIndexedFile::Reload(const std::string& file_name, bool rebuild) {
  // ReloadDepth stays raised until Reload returns, including through Rebuild. This makes
  // ReadRecord skip its change check and ReadForBuild read from a file image.
  Counted depth(ReloadDepth);
  const std::string name = file_name;
  TCachedFile::Reload(name, rebuild);
  bool need_rebuild = false;
  // With rebuild requested, no index file is read; each index is built anew.
  if (!rebuild) {
    for (int32_t i = 0; i < IndexCount; ++i) {
      TIndex& index = *indexes_[static_cast<size_t>(i)];
      index.FileName = IndexFileName(name, i);
      index.LoadFromFile(need_rebuild);
    }
  }
  // An index file with the right count may still belong to other data (the data
  // file replaced, an old index delivered with new data): answering from it
  // would miss persons, so one that does not match is rebuilt.
  if (!rebuild && !need_rebuild && !IndexesMatchData()) need_rebuild = true;
  if (rebuild || need_rebuild) Rebuild();
}

// Reads all records once, then checks that each adjacent pair of every index is in CompareKeys
// order. If the records do not fit in kMaxBuildBytes, the indexes count as not matching: with
// 632-byte records that is more than 424739 records.
bool TIndexedFile::IndexesMatchData() {
  if (IndexCount == 0) return true;
  const int32_t high = HighRec;
  const int32_t low = MinRec;
  const size_t user_size = static_cast<size_t>(std::max(UserRecSize, 1));
  const int64_t count = high >= low ? int64_t{high} - low + 1 : 0;
  if (count > kMaxBuildBytes / static_cast<int64_t>(user_size)) return false;
  std::vector<unsigned char> users(static_cast<size_t>(count) * user_size, 0);
  std::vector<unsigned char> raw(static_cast<size_t>(std::max(RecSize, 1)), 0);
  FileImage image;
  for (int64_t rec_no = low; rec_no <= high; ++rec_no) {
    ReadForBuild(image, raw.data(), users.data() + static_cast<size_t>(rec_no - low) * user_size,
                 static_cast<int32_t>(rec_no));
  }
  auto record = [&](int32_t rec_no) -> const unsigned char* {
    return users.data() + static_cast<size_t>(int64_t{rec_no} - low) * user_size;
  };
  for (int32_t i = 0; i < IndexCount; ++i) {
    const TIndex& index = *indexes_[static_cast<size_t>(i)];
    // Only neighbours are compared. Ascending order of every pair implies the whole index is
    // ordered; equal keys are accepted in either order.
    for (int32_t pos = 1; pos < index.Count(); ++pos) {
      if (CompareKeys(record(index.RecNoAt(pos)), record(index.RecNoAt(pos - 1)), i) < 0) return false;
    }
  }
  return true;
}

bool TIndexedFile::Find(const void* key, int32_t index_no, int32_t& pos) {
  CheckForChange();
  Counted busy(BusyCount);
  return Index(index_no).Find(key, pos);
}

void TIndexedFile::ReadAt(void* raw, void* user, int32_t pos, int32_t index_no) {
  CheckForChange();
  Counted busy(BusyCount);
  int32_t rec_no = pos;
  // An index number outside 0..IndexCount-1 reads pos directly as a record number. A position
  // outside the index returns without touching the buffers.
  if (index_no >= 0 && index_no < IndexCount) {
    const TIndex& index = *indexes_[static_cast<size_t>(index_no)];
    if (pos < 0 || pos >= index.Count()) return;
    rec_no = index.RecNoAt(pos);
  }
  TCachedFile::ReadRecord(raw, user, 0, 0, rec_no);
}

void TIndexedFile::Rebuild() {
  // No change check while the indexes are incomplete; lowered also on failure.
  Counted busy(BusyCount);
  RunWithProgress("Erstelle Index ", MinRec, [](TIndexedFile& file) { file.BuildIndexes(); },
                  HighRec);
}

// The cached read of one record for a rebuild. During a reload (or without a
// cache) that read goes straight to the file: the file is then read once for
// all records instead of once per record.
void TIndexedFile::ReadForBuild(FileImage& image, void* raw, void* user, int32_t rec_no) {
  // ReadRecordFrom fills and reuses `image`, so one FileImage must serve all the records of one
  // build.
  if (CacheSize <= 0 || ReloadDepth > 0) {
    ReadRecordFrom(image, raw, user, 0, 0, rec_no);
  } else {
    TCachedFile::ReadRecord(raw, user, 0, 0, rec_no);
  }
}

// Each record is read once, from the highest number down, and inserted with the
// same binary search as TIndex::Add, comparing against the records already read
// instead of reading them again: the same order, the same comparisons and the
// same failure at the same record. Should the records not fit in memory, the
// search reads them from the file as TIndex::Add does.
void TIndexedFile::BuildIndexes() {
  const int32_t high = HighRec;
  const int32_t low = MinRec;
  for (auto& index : indexes_) {
    // Capacity is HighRec, the count LoadFromFile later expects in the file header.
    index->Clear();
    index->SetCapacity(high);
  }
  const size_t user_size = static_cast<size_t>(std::max(UserRecSize, 1));
  const int64_t count = high >= low ? int64_t{high} - low + 1 : 0;
  // Past the memory limit, only one record buffer is allocated and every insert goes through
  // TIndex::Add, which reads the probed records from the file.
  const bool in_memory = count <= kMaxBuildBytes / static_cast<int64_t>(user_size);
  std::vector<unsigned char> users(in_memory ? static_cast<size_t>(count) * user_size : user_size, 0);
  std::vector<unsigned char> raw(static_cast<size_t>(std::max(RecSize, 1)), 0);
  auto record = [&](int32_t rec_no) -> const unsigned char* {
    return users.data() + static_cast<size_t>(int64_t{rec_no} - low) * user_size;
  };

  FileImage image;
  for (int64_t rec_no = high; rec_no >= low; --rec_no) {
    const auto rec = static_cast<int32_t>(rec_no);
    unsigned char* user = in_memory ? users.data() + static_cast<size_t>(rec_no - low) * user_size
                                    : users.data();
    ReadForBuild(image, raw.data(), user, rec);
    for (int32_t i = 0; i < IndexCount; ++i) {
      TIndex& index = *indexes_[static_cast<size_t>(i)];
      if (!in_memory) {
        index.Add(user, rec);
        continue;
      }
      bool found = false;
      // The probe's record comes from `users`. That is valid because every record above rec has
      // already been read, and only those are in the index so far.
      const int32_t pos = index.Search(
          user, [&](int32_t probe, const void* key) { return CompareKeys(record(probe), key, i); },
          found);
      index.Insert(pos, rec);
    }
    // The step number counts the records done, for example 1 after the highest record.
    Progress("", static_cast<int32_t>(int64_t{high} - rec_no + 1));
  }
  // The index files are written only after all records are in, so a failure earlier leaves the old
  // files in place.
  for (auto& index : indexes_) index->SaveToFile();
  ProgressDone();
}
