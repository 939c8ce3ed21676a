// The index rebuild done the slow, straightforward way: every Add runs the
// index's own search, which reads each probed record from the file again. The
// reference that the fast rebuild of TIndexedFile must match byte for byte.
#pragma once

#include <algorithm>
#include <vector>

#include "data/CFile.h"

namespace testing_support {

inline void LiteralBuildIndexes(TIndexedFile& file) {
  std::vector<unsigned char> raw(static_cast<size_t>(std::max(file.RecSize, 1)), 0);
  std::vector<unsigned char> user(static_cast<size_t>(std::max(file.UserRecSize, 1)), 0);
  for (int32_t i = 0; i < file.IndexCount; ++i) {
    file.Index(i).Clear();
    file.Index(i).SetCapacity(file.HighRec);
  }
  for (int32_t rec_no = file.HighRec; rec_no >= file.MinRec; --rec_no) {
    file.TCachedFile::ReadRecord(raw.data(), user.data(), 0, 0, rec_no);
    for (int32_t i = 0; i < file.IndexCount; ++i) file.Index(i).Add(user.data(), rec_no);
    file.Progress("", file.HighRec - rec_no + 1);
  }
  for (int32_t i = 0; i < file.IndexCount; ++i) file.Index(i).SaveToFile();
  file.ProgressDone();
}

// What Reload(name, true) does, with the literal rebuild in place of the fast one.
inline void LiteralRebuildReload(TIndexedFile& file) {
  struct Raise {
    int32_t& n;
    explicit Raise(int32_t& count) : n(count) { ++n; }
    ~Raise() { --n; }
  };
  Raise depth(file.ReloadDepth);
  file.HighRec = file.MaxRec;
  file.Flush("");
  Raise busy(file.BusyCount);
  LiteralBuildIndexes(file);
}

}  // namespace testing_support
