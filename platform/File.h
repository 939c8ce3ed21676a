// File primitives of the operating system.
//
// Every operation answers 0 on success or one of the system's error codes below;
// nothing here throws. The core turns a code into an exception where the system
// reports failures that way (common/UErrors.h). Files are opened per operation
// and closed at once; no locks are taken on data files, so other programs may
// read and replace them at any time. The one exception is the booking file: its
// writer and its collector take the advisory lock (Lock) while they work on it.
// Every primitive asks the test seam of platform/FileFaults.h first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The system's error codes (those of its original platform).
inline constexpr int kErrNone = 0;
inline constexpr int kErrFileNotFound = 2;   // the entry is missing, its directory exists
inline constexpr int kErrPathNotFound = 3;   // a directory on the way is missing or no directory
inline constexpr int kErrTooManyFiles = 4;
inline constexpr int kErrAccessDenied = 5;
inline constexpr int kErrSharing = 32;       // the file is busy
inline constexpr int kErrAlreadyExists = 183;
inline constexpr int kErrDiskFull = 101;
inline constexpr int kErrIoDevice = 1117;    // a device-level read or write error

// Maps errno of a failed call on `path` to a system code. ENOENT becomes
// kErrPathNotFound when the parent directory of `path` does not exist.
int ErrorFromErrno(int err, const std::string& path);

// An open file; closed by the destructor. Reads and writes are blocking and
// transfer as much as possible (short counts only at end of file or on error).
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing file for reading only; others may read and write it meanwhile.
  int OpenRead(const std::string& path);
  // Opens an existing file for reading and writing.
  int OpenReadWrite(const std::string& path);
  // Creates the file, or truncates an existing one to length 0; reading and writing.
  int Create(const std::string& path);
  // Creates a file that must not exist yet (kErrAlreadyExists otherwise); reading and writing.
  int CreateNew(const std::string& path);

  bool IsOpen() const { return fd_ >= 0; }
  int Seek(int64_t offset);
  int SeekEnd();
  int Read(void* buffer, size_t length, size_t* got);
  int Write(const void* buffer, size_t length, size_t* written);
  int Size(int64_t* size) const;
  int Truncate(int64_t length);
  // Puts the data written so far on stable storage.
  int Sync();
  // Takes the exclusive advisory lock on the open file, waiting while another
  // holder (another process, or another open of the same file) has it: at most
  // `timeout_ms` (then kErrSharing), or without limit when negative. Closing the
  // file releases it.
  int Lock(int timeout_ms = -1);
  // Whether `path` still names the file that is open here (false when it was
  // renamed, deleted or replaced since the open); 0 or a system code.
  int IsAt(const std::string& path, bool* same) const;
  int Close();

 private:
  int Open(const std::string& path, int flags);
  int fd_ = -1;
  std::string path_;
};

// Renames a file or directory. Never replaces an existing target: that case answers
// kErrAlreadyExists and leaves both names as they were.
int RenameNoReplace(const std::string& from, const std::string& to);
// Moves `from` over `to` in one step: at every moment `to` names either the old
// or the new file.
int ReplaceFile(const std::string& from, const std::string& to);
int DeleteFile(const std::string& path);
// The file that `path` names with symbolic links at its end followed (to a
// missing file, too); `path` itself when it is no link.
std::string LinkTarget(const std::string& path);
// Gives `to` the owner, group and permissions of `from`, as far as this process
// may: an owner or group it cannot set stays as it was.
int CopyOwnerAndMode(const std::string& from, const std::string& to);
// Removes an empty directory.
int RemoveDir(const std::string& path);
int CreateDir(const std::string& path);
// Puts the directory's entries (a file created or renamed in it) on stable storage.
int SyncDirectory(const std::string& dir);
// Creates a directory with every missing parent; an existing directory is no error.
int CreateDirs(const std::string& path);

// One entry of a directory.
struct DirEntry {
  std::string name;          // without the directory
  bool is_dir = false;       // a directory (a symbolic link never counts as one)
  bool is_link = false;      // a symbolic link
  int64_t size = 0;          // bytes
  int64_t mtime_sec = 0;     // last modification, seconds since 1970 (UTC)
  int32_t mtime_nsec = 0;
};

// Looks up one path like a directory search: follows symbolic links, so a link
// answers what it points to. Names beginning with "." are hidden and never match.
int FindEntry(const std::string& path, DirEntry* entry);

// Looks up one path without following a symbolic link: a link answers itself
// (is_link). A trailing separator is ignored. Hidden names are found too.
int FindEntryNoFollow(const std::string& path, DirEntry* entry);

// Every entry of `dir` except "." and "..", hidden ones included; symbolic links are
// reported as links and never followed.
int ListDir(const std::string& dir, std::vector<DirEntry>* entries);

// The directory of temporary files, with a trailing separator.
std::string TempDirectory();

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

}  // namespace platform
