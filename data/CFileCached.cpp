// TCachedFile: a small record cache and change detection by the file's time-stamp.
#include <algorithm>
#include <cstring>
#include <tuple>

#include "common/UHelpers.h"
#include "data/CFile.h"
#include "data/CFileInternal.h"

using cfile_internal::Counted;

namespace {

// A noticed change keeps the file suspect for this long.
constexpr TDateTime kSettlingWindow = kOneSecond;

void CopyTo(void* target, const std::vector<unsigned char>& source) {
  if (target != nullptr && !source.empty()) std::memcpy(target, source.data(), source.size());
}

void CopyFrom(std::vector<unsigned char>& target, const void* source) {
  if (source != nullptr && !target.empty()) std::memcpy(target.data(), source, target.size());
}

}  // namespace

TCachedFile::TCachedFile(uint8_t flags, int32_t cache_size, platform::Clock& clock)
    : TFile(flags), CacheSize(cache_size), clock_(clock) {}

TCachedFile::~TCachedFile() { Flush(""); }

void TCachedFile::Busy(bool active) {
  if (!QuietBusy && OnBusy) OnBusy(*this, active);
}

bool TCachedFile::FindEntry(int32_t dir_no, int32_t sub_no, int32_t rec_no, int32_t& pos) const {
  const auto key = std::make_tuple(dir_no, sub_no, rec_no);
  int32_t lo = 0;
  int32_t hi = EntryCount() - 1;
  bool found = false;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const CacheEntry& e = *cache_[static_cast<size_t>(mid)];
    const auto at = std::make_tuple(e.DirNo, e.SubNo, e.RecNo);
    if (at < key) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (at == key) {
        found = true;
        lo = mid;
      }
    }
  }
  pos = lo;
  return found;
}

CacheEntry* TCachedFile::EntryAt(int32_t dir_no, int32_t sub_no, int32_t rec_no) {
  int32_t pos = 0;
  return FindEntry(dir_no, sub_no, rec_no, pos) ? cache_[static_cast<size_t>(pos)].get() : nullptr;
}

// Marks an entry used now. When the tick counter changes sign (it wraps), every
// entry of the other sign takes the new value, so the oldest-first order holds.
void TCachedFile::Touch(CacheEntry& entry) {
  const auto now = static_cast<int32_t>(clock_.Ticks());
  entry.LastUse = now;
  for (auto& e : cache_) {
    if ((e->LastUse < 0) != (now < 0)) e->LastUse = now;
  }
}

void TCachedFile::CopyIn(CacheEntry& entry, const void* raw, const void* user) const {
  CopyFrom(entry.UserCopy, user);
  if (!HasFlag(FlagOwnBuffer)) CopyFrom(entry.RawCopy, raw);
}

int32_t TCachedFile::AddEntry(int32_t dir_no, int32_t sub_no, int32_t rec_no, const void* raw,
                              const void* user) {
  std::unique_ptr<CacheEntry> entry;
  if (EntryCount() < CacheSize || cache_.empty()) {
    entry = std::make_unique<CacheEntry>();
    if (user != nullptr) entry->UserCopy.assign(static_cast<size_t>(std::max(UserRecSize, 0)), 0);
    if (raw != nullptr && !HasFlag(FlagOwnBuffer)) {
      entry->RawCopy.assign(static_cast<size_t>(std::max(RecSize, 0)), 0);
    }
  } else {
    // The least recently used entry makes room; it keeps its buffers.
    auto victim = std::min_element(cache_.begin(), cache_.end(), [](const auto& a, const auto& b) {
      return a->LastUse < b->LastUse;
    });
    entry = std::move(*victim);
    cache_.erase(victim);
  }
  CopyIn(*entry, raw, user);
  Touch(*entry);
  entry->DirNo = dir_no;
  entry->SubNo = sub_no;
  entry->RecNo = rec_no;
  SelectFile(dir_no, sub_no, rec_no);
  entry->FileName = FileName.substr(0, 255);
  int32_t pos = 0;
  FindEntry(dir_no, sub_no, rec_no, pos);
  cache_.insert(cache_.begin() + pos, std::move(entry));
  return pos;
}

void TCachedFile::Flush(const std::string&) {
  // With or without a name the cache ends empty: entries of other files go as well.
  cache_.clear();
}

void TCachedFile::Reload(const std::string& file_name, bool) {
  Counted depth(ReloadDepth);
  if (HasFlag(FlagNumbered)) {
    HighRec = MaxRec;
    Flush("");
  } else {
    Flush(file_name);
  }
}

void TCachedFile::NoteLoaded(TDateTime age) {
  if (age <= 0 || clock_.Now() - age <= kSettlingWindow) return;
  LastAge = age;
  ChangeTime = 0;
}

bool TCachedFile::CheckForChange() {
  if (BusyCount != 0 || CacheSize <= 0) return false;
  const TDateTime age = FileTimeOf(FileName, false);
  const TDateTime now = clock_.Now();
  const bool recent = age == LastAge && now - ChangeTime <= kSettlingWindow;
  if (age == LastAge && !recent && ChangeTime == 0 && !reload_due_) return false;
  if (LastAge != age) {
    ChangeTime = now;
  } else if (!recent) {
    ChangeTime = 0;
  }
  if (LastAge == 0) ChangeTime = 0;  // the first check opens no window
  if (age > 0) LastAge = age;

  if (!recent) Busy(true);
  // Due until a reload succeeds: a failed one is tried again at the next check
  // even when the file keeps its time-stamp (a permission fixed with chmod).
  reload_due_ = true;
  try {
    const std::string name = FileName;
    Reload(name, false);
  } catch (...) {
    if (!recent) Busy(false);
    throw;
  }
  reload_due_ = false;
  if (!recent) Busy(false);
  return true;
}

void TCachedFile::ReadRecord(void* raw, void* user, int32_t dir_no, int32_t sub_no,
                             int32_t rec_no) {
  if (CacheSize <= 0 || ReloadDepth > 0) {
    TFile::ReadRecord(raw, user, dir_no, sub_no, rec_no);
    return;
  }
  const TDateTime now = clock_.Now();
  TDateTime age = 0;
  const bool numbered = HasFlag(FlagNumbered);
  if (numbered) {
    if (!HasFlag(FlagNoReadCheck)) CheckForChange();
  } else {
    SelectFile(dir_no, sub_no, rec_no);
    age = FileTimeOf(FileName, false);
  }

  bool recent = false;
  CacheEntry* entry = EntryAt(dir_no, sub_no, rec_no);
  if (entry != nullptr) {
    recent = entry->FileAge == age && now - entry->ChangeTime <= kSettlingWindow;
    if (!numbered && age >= 0 && (entry->FileAge != age || recent || entry->ChangeTime != 0)) {
      // The file changed or may still be changing: read the record again.
      std::vector<unsigned char> raw_copy = entry->RawCopy;
      std::vector<unsigned char> user_copy = entry->UserCopy;
      if (!recent) Busy(true);
      try {
        TFile::ReadRecord(raw_copy.empty() ? nullptr : raw_copy.data(),
                          user_copy.empty() ? nullptr : user_copy.data(), dir_no, sub_no, rec_no);
      } catch (...) {
        if (!recent) Busy(false);
        throw;
      }
      if (!recent) Busy(false);
      // A reload during the read may have emptied the cache.
      entry = EntryAt(dir_no, sub_no, rec_no);
      if (entry == nullptr) {
        CopyTo(user, user_copy);
        if (!HasFlag(FlagOwnBuffer)) CopyTo(raw, raw_copy);
        return;
      }
      entry->RawCopy = std::move(raw_copy);
      entry->UserCopy = std::move(user_copy);
    }
    CopyTo(user, entry->UserCopy);
    if (!HasFlag(FlagOwnBuffer)) CopyTo(raw, entry->RawCopy);
    Touch(*entry);
  } else {
    TFile::ReadRecord(raw, user, dir_no, sub_no, rec_no);
    entry = cache_[static_cast<size_t>(AddEntry(dir_no, sub_no, rec_no, raw, user))].get();
  }

  if (!numbered && age >= 0) {
    if (entry->FileAge != age) {
      entry->ChangeTime = now;
    } else if (!recent) {
      entry->ChangeTime = 0;
    }
    entry->FileAge = age;
  }
}

void TCachedFile::WriteRecord(void* raw, const void* user, int32_t dir_no, int32_t sub_no,
                              int32_t rec_no) {
  if (CacheSize <= 0 || ReloadDepth > 0) {
    TFile::WriteRecord(raw, user, dir_no, sub_no, rec_no);
    return;
  }
  // The cache takes the record first, as the caller passed it.
  if (CacheEntry* entry = EntryAt(dir_no, sub_no, rec_no)) {
    CopyIn(*entry, raw, user);
    Touch(*entry);
  } else {
    AddEntry(dir_no, sub_no, rec_no, raw, user);
  }

  Busy(true);
  try {
    TFile::WriteRecord(raw, user, dir_no, sub_no, rec_no);
    const TDateTime age = FileTimeOf(FileName, false);
    const TDateTime now = clock_.Now();
    if (age >= 0) {
      // Our own write opens the settling window like a change from outside.
      if (HasFlag(FlagNumbered)) {
        if (LastAge != age) ChangeTime = now;
        LastAge = age;
      } else if (CacheEntry* entry = EntryAt(dir_no, sub_no, rec_no)) {
        if (entry->FileAge != age) entry->ChangeTime = now;
        entry->FileAge = age;
      }
    }
  } catch (...) {
    Busy(false);
    throw;
  }
  Busy(false);
}

void TCachedFile::DeleteRecord(int32_t dir_no, int32_t sub_no, int32_t rec_no) {
  SelectFile(dir_no, sub_no, rec_no);
  Flush(FileName);
  TFile::DeleteRecord(dir_no, sub_no, rec_no);
}
