// Win32 backend of platform/File.h. Data files are opened in shared mode (others
// may read and write them meanwhile) but never shared for deletion, so a file
// cannot be renamed or deleted while this process has it open.
#include "platform/File.h"

#include <windows.h>
// The Win32 headers name their own functions so; these are ours.
#undef DeleteFile
#undef ReplaceFile

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "platform/FileFaults.h"
#include "platform/Win32Text.h"

namespace platform {
namespace {

using win32::LastError;
using win32::Wide;

// Kernel handles carry 32 significant bits, so the header's int holds one.
HANDLE ToHandle(int fd) { return LongToHandle(fd); }
// HandleToLong keeps the low 32 bits; ToHandle turns the int back into the same handle, and Open
// never stores INVALID_HANDLE_VALUE.
int FromHandle(HANDLE h) { return static_cast<int>(HandleToLong(h)); }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The parent keeps its separator: "C:\a\b" gives "C:\a\", and "C:\a" gives "C:\", the drive root
// rather than the drive-relative "C:". "C:\" itself and names without a separator give ".".
std::string ParentOf(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && IsSeparator(p.back())) p.pop_back();
  const size_t slash = p.find_last_of("\\/");
  if (slash == std::string::npos) return ".";
  return p.substr(0, slash + 1);
}

std::string BaseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && IsSeparator(p.back())) p.pop_back();
  const size_t slash = p.find_last_of("\\/");
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

DWORD AttributesOf(const std::string& path) { return ::GetFileAttributesW(Wide(path).c_str()); }

bool IsDirectory(const std::string& path) {
  const DWORD attrs = AttributesOf(path);
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Symbolic links and junctions are both reparse points with a name-surrogate tag.
bool IsLink(DWORD attrs, DWORD reparse_tag) {
  return (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (reparse_tag == IO_REPARSE_TAG_SYMLINK || reparse_tag == IO_REPARSE_TAG_MOUNT_POINT);
}

// FILETIME counts 100 ns steps since 1601 UTC.
constexpr int64_t kFileTimeTo1970 = 116444736000000000LL;

// Shifts the count to 1970 and splits it with floor division, so times before 1970 keep mtime_nsec
// in 0..999999999: t = -5 gives rest -5, then sec -1, rest 9999995 and mtime_nsec 999999500.
void SetTime(const FILETIME& ft, DirEntry* entry) {
  const int64_t t = (static_cast<int64_t>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime) - kFileTimeTo1970;
  int64_t sec = t / 10000000;
  int64_t rest = t % 10000000;
  if (rest < 0) {
    rest += 10000000;
    --sec;
  }
  entry->mtime_sec = sec;
  entry->mtime_nsec = static_cast<int32_t>(rest * 100);
}

// In find data, dwReserved0 carries the reparse tag. A link or junction is never marked as a
// directory, even when it leads to one, as with lstat on POSIX.
void FillEntry(const WIN32_FIND_DATAW& fd, DirEntry* entry) {
  entry->is_link = IsLink(fd.dwFileAttributes, fd.dwReserved0);
  entry->is_dir = !entry->is_link && (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  entry->size = static_cast<int64_t>(fd.nFileSizeHigh) << 32 | fd.nFileSizeLow;
  SetTime(fd.ftLastWriteTime, entry);
}

// Closes a FindFirstFileW handle on every return path; a failed search (INVALID_HANDLE_VALUE) is
// not closed, and copies are deleted so no handle is closed twice.
class FindHandle {
 public:
  explicit FindHandle(HANDLE h) : h_(h) {}
  ~FindHandle() {
    if (h_ != INVALID_HANDLE_VALUE) ::FindClose(h_);
  }
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

}  // namespace

// Codes not listed here, among them ELOOP and EROFS, come back unchanged.
int ErrorFromErrno(int err, const std::string& path) {
  switch (err) {
    case 0:
      return kErrNone;
    case ENOENT:
      return IsDirectory(ParentOf(path)) ? kErrFileNotFound : kErrPathNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
      return kErrPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
      return kErrAccessDenied;
    case EMFILE:
    case ENFILE:
      return kErrTooManyFiles;
    case ENOSPC:
    case EFBIG:
      return kErrDiskFull;
    case EEXIST:
    case ENOTEMPTY:
      return kErrAlreadyExists;
    case EBUSY:
      return kErrSharing;
    case EIO:
      return kErrIoDevice;
    default:
      return err;
  }
}

File::~File() { Close(); }

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

// Closes any file held first, so a failed Open leaves the object closed. Flags 2 and 3 count as
// creates for the fault hook; only flag 0 is read-only. CREATE_ALWAYS empties an existing file,
// CREATE_NEW fails on one, and without FILE_FLAG_BACKUP_SEMANTICS CreateFileW refuses to open a
// directory.
int File::Open(const std::string& path, int flags) {
  Close();
  if (path.empty()) return kErrFileNotFound;
  if (int rc = CheckFileFault(flags >= 2 ? FileCall::kCreate : FileCall::kOpen, path)) return rc;
  const DWORD access = flags == 0 ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  const DWORD disposition = flags == 3 ? CREATE_NEW : flags == 2 ? CREATE_ALWAYS : OPEN_EXISTING;
  HANDLE h = ::CreateFileW(Wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError();
  fd_ = FromHandle(h);
  path_ = path;
  return kErrNone;
}

// The private flags: 0 read, 1 read and write, 2 create, 3 create a new file only.
int File::OpenRead(const std::string& path) { return Open(path, 0); }
int File::OpenReadWrite(const std::string& path) { return Open(path, 1); }
int File::Create(const std::string& path) { return Open(path, 2); }
int File::CreateNew(const std::string& path) { return Open(path, 3); }

int File::Seek(int64_t offset) {
  if (fd_ < 0) return kErrAccessDenied;
  LARGE_INTEGER to;
  to.QuadPart = offset;
  return ::SetFilePointerEx(ToHandle(fd_), to, nullptr, FILE_BEGIN) ? kErrNone : LastError();
}

int File::SeekEnd() {
  if (fd_ < 0) return kErrAccessDenied;
  LARGE_INTEGER zero{};
  return ::SetFilePointerEx(ToHandle(fd_), zero, nullptr, FILE_END) ? kErrNone : LastError();
}

int File::Read(void* buffer, size_t length, size_t* got) {
  *got = 0;
  if (fd_ < 0) return kErrAccessDenied;
  auto* p = static_cast<char*>(buffer);
  while (*got < length) {
    // ReadFile takes a DWORD count, so each call asks at most 1 GiB: 3 GiB take three calls. A
    // call returning 0 bytes means end of file, leaving *got short with kErrNone; on error *got
    // counts what came before.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(length - *got, 1u << 30));
    DWORD n = 0;
    if (!::ReadFile(ToHandle(fd_), p + *got, chunk, &n, nullptr)) return LastError();
    if (n == 0) break;
    *got += n;
  }
  return kErrNone;
}

int File::Write(const void* buffer, size_t length, size_t* written) {
  *written = 0;
  if (fd_ < 0) return kErrAccessDenied;
  // An injected fault lets only the first `allowed` bytes through, then fails.
  size_t allowed = length;
  const int fault = CheckFileFault(FileCall::kWrite, path_, &allowed);
  const auto* p = static_cast<const char*>(buffer);
  while (*written < allowed) {
    // Same 1 GiB chunks as Read; with a fault only `allowed` bytes go out before the fault's code
    // or kErrDiskFull is returned.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(allowed - *written, 1u << 30));
    DWORD n = 0;
    if (!::WriteFile(ToHandle(fd_), p + *written, chunk, &n, nullptr)) return LastError();
    if (n == 0) return kErrDiskFull;
    *written += n;
  }
  if (fault != 0) return fault;
  return allowed < length ? kErrDiskFull : kErrNone;
}

int File::Size(int64_t* size) const {
  *size = 0;
  if (fd_ < 0) return kErrAccessDenied;
  LARGE_INTEGER s;
  if (!::GetFileSizeEx(ToHandle(fd_), &s)) return LastError();
  *size = s.QuadPart;
  return kErrNone;
}

int File::Truncate(int64_t length) {
  if (fd_ < 0) return kErrAccessDenied;
  if (int rc = CheckFileFault(FileCall::kTruncate, path_)) return rc;
  // The end of file is set at the file pointer; the pointer stays where it was.
  HANDLE h = ToHandle(fd_);
  LARGE_INTEGER zero{}, here, to;
  // Example: with the pointer at 100, Truncate(10) moves it to 10, sets the end there and returns
  // it to 100, now past the end, as ftruncate leaves the offset. It is put back on failure too.
  if (!::SetFilePointerEx(h, zero, &here, FILE_CURRENT)) return LastError();
  to.QuadPart = length;
  if (!::SetFilePointerEx(h, to, nullptr, FILE_BEGIN) || !::SetEndOfFile(h)) {
    const int rc = LastError();
    ::SetFilePointerEx(h, here, nullptr, FILE_BEGIN);
    return rc;
  }
  return ::SetFilePointerEx(h, here, nullptr, FILE_BEGIN) ? kErrNone : LastError();
}

int File::Sync() {
  if (fd_ < 0) return kErrAccessDenied;
  if (int rc = CheckFileFault(FileCall::kSync, path_)) return rc;
  return ::FlushFileBuffers(ToHandle(fd_)) ? kErrNone : LastError();
}

// Windows locks are binding for reads and writes of the bytes they cover, so the
// lock covers one byte far past any real end of file: it excludes other holders
// of the lock only and leaves the data free for everyone, as an advisory lock does.
int File::Lock(int timeout_ms) {
  if (fd_ < 0) return kErrAccessDenied;
  if (int rc = CheckFileFault(FileCall::kLock, path_)) return rc;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFEu;
    at.OffsetHigh = 0x7FFFFFFFu;
    if (::LockFileEx(ToHandle(fd_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      return kErrNone;
    }
    // Only ERROR_LOCK_VIOLATION and ERROR_IO_PENDING count as another holder; any other code fails
    // at once. LOCKFILE_FAIL_IMMEDIATELY is always set, so a negative timeout polls every 2 ms
    // with no deadline, and timeout 0 makes one try.
    const DWORD err = ::GetLastError();
    if (err != ERROR_LOCK_VIOLATION && err != ERROR_IO_PENDING) return win32::SystemError(err);
    if (timeout_ms >= 0 && std::chrono::steady_clock::now() >= deadline) return kErrSharing;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// `path` is opened with no access rights and full sharing, which only queries it and conflicts
// with no other opener; volume serial and file index then tell whether it is the open file. A
// missing path answers kErrNone with *same false.
int File::IsAt(const std::string& path, bool* same) const {
  *same = false;
  if (fd_ < 0) return kErrAccessDenied;
  BY_HANDLE_FILE_INFORMATION open_info;
  if (!::GetFileInformationByHandle(ToHandle(fd_), &open_info)) return LastError();
  HANDLE h = ::CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // Nothing at `path` any more: the open file is elsewhere or gone.
    const DWORD err = ::GetLastError();
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? kErrNone : win32::SystemError(err);
  }
  BY_HANDLE_FILE_INFORMATION path_info;
  const bool ok = ::GetFileInformationByHandle(h, &path_info);
  const int rc = ok ? kErrNone : LastError();
  ::CloseHandle(h);
  if (!ok) return rc;
  *same = open_info.dwVolumeSerialNumber == path_info.dwVolumeSerialNumber &&
          open_info.nFileIndexHigh == path_info.nFileIndexHigh &&
          open_info.nFileIndexLow == path_info.nFileIndexLow;
  return kErrNone;
}

// fd_ becomes -1 before CloseHandle, so a second Close returns kErrNone.
int File::Close() {
  if (fd_ < 0) return kErrNone;
  return ::CloseHandle(ToHandle(std::exchange(fd_, -1))) ? kErrNone : LastError();
}

// Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists, and without
// MOVEFILE_COPY_ALLOWED it does not cross volumes.
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (int rc = CheckFileFault(FileCall::kRename, from)) return rc;
  return ::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), 0) ? kErrNone : LastError();
}

// A `to` that this process holds open cannot be replaced, since it is never shared for deletion.
int ReplaceFile(const std::string& from, const std::string& to) {
  if (int rc = CheckFileFault(FileCall::kRename, from)) return rc;
  return ::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) ? kErrNone
                                                                                          : LastError();
}

// A path that is no reparse point returns unchanged. Otherwise GetFinalPathNameByHandleW resolves
// the whole chain at once; FILE_FLAG_BACKUP_SEMANTICS lets directories open too.
std::string LinkTarget(const std::string& path) {
  const DWORD attrs = AttributesOf(path);
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return path;
  HANDLE h = ::CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return path;  // a link to nothing: written as itself
  wchar_t buf[32768];
  const DWORD n = ::GetFinalPathNameByHandleW(h, buf, 32768, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  ::CloseHandle(h);
  // 0 means failure and a value of at least the buffer size means the name did not fit; both
  // return `path`.
  if (n == 0 || n >= 32768) return path;
  std::wstring target(buf, n);
  if (target.rfind(L"\\\\?\\", 0) == 0) target.erase(0, 4);
  return win32::Narrow(target);
}

// Windows keeps no owner and mode bits in the POSIX sense: a new file takes the
// access rules of its folder. The hidden and system marks are carried over.
int CopyOwnerAndMode(const std::string& from, const std::string& to) {
  // Marks are only added: a source without hidden or system leaves `to` untouched.
  // FILE_ATTRIBUTE_NORMAL is valid only alone, so it is cleared before merging: a target with
  // ARCHIVE and a hidden source end with ARCHIVE and HIDDEN.
  const DWORD attrs = AttributesOf(from);
  if (attrs == INVALID_FILE_ATTRIBUTES) return LastError();
  const DWORD marks = attrs & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  if (marks == 0) return kErrNone;
  const DWORD to_attrs = AttributesOf(to);
  if (to_attrs == INVALID_FILE_ATTRIBUTES) return LastError();
  return ::SetFileAttributesW(Wide(to).c_str(), (to_attrs & ~FILE_ATTRIBUTE_NORMAL) | marks) ? kErrNone
                                                                                              : LastError();
}

int DeleteFile(const std::string& path) {
  if (int rc = CheckFileFault(FileCall::kDelete, path)) return rc;
  const DWORD attrs = AttributesOf(path);
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    // A link to a directory is removed as the link it is; its target stays untouched.
    if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return kErrAccessDenied;
    return ::RemoveDirectoryW(Wide(path).c_str()) ? kErrNone : LastError();
  }
  return ::DeleteFileW(Wide(path).c_str()) ? kErrNone : LastError();
}

int RemoveDir(const std::string& path) {
  return ::RemoveDirectoryW(Wide(path).c_str()) ? kErrNone : LastError();
}

int CreateDir(const std::string& path) {
  return ::CreateDirectoryW(Wide(path).c_str(), nullptr) ? kErrNone : LastError();
}

// Windows keeps a directory's entries on stable storage by itself; there is no
// call to ask for it.
int SyncDirectory(const std::string& dir) { return CheckFileFault(FileCall::kSync, dir); }

// Since ParentOf keeps the separator, "C:\a\b" recurses on "C:\a\", whose parent "C:\" is an
// existing root; "." tops relative paths and "C:\" itself, where recursion stops. A directory made
// meanwhile by another process is accepted.
int CreateDirs(const std::string& path) {
  if (path.empty()) return kErrPathNotFound;
  if (IsDirectory(path)) return kErrNone;
  const std::string parent = ParentOf(path);
  if (parent != path && parent != "." && !IsDirectory(parent)) {
    const int rc = CreateDirs(parent);
    if (rc != kErrNone) return rc;
  }
  if (!::CreateDirectoryW(Wide(path).c_str(), nullptr)) {
    const int rc = LastError();
    if (!(rc == kErrAlreadyExists && IsDirectory(path))) return rc;
  }
  return kErrNone;
}

int FindEntry(const std::string& path, DirEntry* entry) {
  *entry = DirEntry{};
  if (path.empty()) return kErrFileNotFound;
  const std::string name = BaseName(path);
  // Hidden names never match, and wildcards would match other names.
  if (name.empty() || name[0] == '.' || name.find_first_of("*?") != std::string::npos) {
    return kErrFileNotFound;
  }
  // The search takes no trailing separator.
  std::string search = path;
  while (search.size() > 1 && IsSeparator(search.back())) search.pop_back();
  WIN32_FIND_DATAW fd;
  FindHandle find(::FindFirstFileW(Wide(search).c_str(), &fd));
  if (find.get() == INVALID_HANDLE_VALUE) return LastError();
  entry->name = name;
  FillEntry(fd, entry);
  if (entry->is_link) {
    // A link answers what it points to.
    HANDLE h = ::CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // A link whose target cannot be opened fails here. The entry keeps the link's name, and
    // is_link is cleared so it reads as the target.
    if (h == INVALID_HANDLE_VALUE) return LastError();
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = ::GetFileInformationByHandle(h, &info);
    const int rc = ok ? kErrNone : LastError();
    ::CloseHandle(h);
    if (!ok) return rc;
    entry->is_link = false;
    entry->is_dir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry->size = static_cast<int64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    SetTime(info.ftLastWriteTime, entry);
  }
  return kErrNone;
}

// Reports a link as itself and allows dot names, unlike FindEntry; wildcards are refused so no
// other name matches.
int FindEntryNoFollow(const std::string& path, DirEntry* entry) {
  *entry = DirEntry{};
  std::string p = path;
  while (p.size() > 1 && IsSeparator(p.back())) p.pop_back();
  if (p.empty() || p.find_first_of("*?") != std::string::npos) return kErrFileNotFound;
  WIN32_FIND_DATAW fd;
  FindHandle find(::FindFirstFileW(Wide(p).c_str(), &fd));
  if (find.get() == INVALID_HANDLE_VALUE) return LastError();
  entry->name = BaseName(p);
  FillEntry(fd, entry);
  return kErrNone;
}

// An empty dir searches "*", the current directory. Hidden names are listed.
int ListDir(const std::string& dir, std::vector<DirEntry>* entries) {
  entries->clear();
  std::string pattern = dir;
  if (!pattern.empty() && !IsSeparator(pattern.back())) pattern += kPathSeparator;
  pattern += '*';
  WIN32_FIND_DATAW fd;
  FindHandle find(::FindFirstFileW(Wide(pattern).c_str(), &fd));
  if (find.get() == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    // A missing directory whose parent exists is a missing file, as for any other name.
    if (err == ERROR_PATH_NOT_FOUND && IsDirectory(ParentOf(dir))) return kErrFileNotFound;
    return win32::SystemError(err);
  }
  do {
    const std::string name = win32::Narrow(fd.cFileName);
    // In a do-while, continue jumps to the condition, so FindNextFileW still runs after a skipped
    // "." or "..".
    if (name == "." || name == "..") continue;
    DirEntry entry;
    entry.name = name;
    FillEntry(fd, &entry);
    entries->push_back(std::move(entry));
  } while (::FindNextFileW(find.get(), &fd));
  // ERROR_NO_MORE_FILES marks the normal end; any other code is an error, and entries keeps what
  // was gathered.
  const DWORD err = ::GetLastError();
  return err == ERROR_NO_MORE_FILES ? kErrNone : win32::SystemError(err);
}

// GetTempPathW returns the length without the terminating zero, or a larger required size when the
// buffer is too short; then, or on failure, "C:\" is used.
std::string TempDirectory() {
  wchar_t buf[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
  std::string dir = n > 0 && n <= MAX_PATH ? win32::Narrow(buf, n) : std::string("C:\\");
  if (!IsSeparator(dir.back())) dir += kPathSeparator;
  return dir;
}

}  // namespace platform
