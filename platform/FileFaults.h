// The seam where tests make file primitives fail. Every primitive of
// platform/File.h asks the installed fault source before it acts; with none
// installed (as in the programs) it only acts. A test installs a FaultyFiles
// (below) to answer chosen calls the way a full disk, a failing device or a
// refused rename does, and so shows what the callers leave on disk then.
// Every backend consults the seam the same way, so the tests run on each.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

enum class FileCall {
  kOpen,      // OpenRead, OpenReadWrite
  kCreate,    // Create, CreateNew
  kWrite,
  kSync,      // Sync, SyncDirectory
  kTruncate,
  kLock,
  kRename,    // RenameNoReplace, ReplaceFile: the path is the source
  kDelete,
};

class FileFaults {
 public:
  virtual ~FileFaults() = default;
  // Asked before `call` on `path`. Answers 0 to let the call run, or the system
  // error code it fails with. For a write, *length arrives as the bytes asked
  // for and may be lowered: that many bytes reach the file before the failure
  // (a short write). Called from any thread.
  virtual int Check(FileCall call, const std::string& path, size_t* length) = 0;
};

// What the backends call: 0, or the code the installed source answers.
int CheckFileFault(FileCall call, const std::string& path, size_t* length = nullptr);

// Installs `faults` for the whole process while the object lives; the previous
// source comes back afterwards. For tests only.
class ScopedFileFaults {
 public:
  explicit ScopedFileFaults(FileFaults& faults);
  ~ScopedFileFaults();
  ScopedFileFaults(const ScopedFileFaults&) = delete;
  ScopedFileFaults& operator=(const ScopedFileFaults&) = delete;

 private:
  FileFaults* previous_;
};

// A fault source for tests: fails the chosen calls, counting them. Thread-safe.
class FaultyFiles final : public FileFaults {
 public:
  struct Rule {
    FileCall call;
    std::string path_part;  // the call's path must contain it ("" matches every path)
    int code;               // the failure, e.g. kErrDiskFull or kErrIoDevice
    int nth = 1;            // fail the nth matching call; 0 fails every one
    size_t keep = 0;        // for a write: bytes that still reach the file
  };

  void Add(Rule rule);
  // How often the rules made a call fail.
  int Failed() const;

  int Check(FileCall call, const std::string& path, size_t* length) override;

 private:
  struct State {
    Rule rule;
    int seen = 0;
  };
  mutable std::mutex mutex_;
  std::vector<State> rules_;  // guarded by mutex_
  int failed_ = 0;            // guarded by mutex_
};

}  // namespace platform
