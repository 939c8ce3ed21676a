// POSIX backend of platform/File.h.
#include "platform/File.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "platform/FileFaults.h"

namespace platform {
namespace {

// Strips trailing slashes (a lone "/" stays), then returns what precedes the last slash: "a/b/"
// gives "a", "/x" gives "/", and "x" gives ".". The root is its own parent, which ends the
// recursion in CreateDirs.
std::string ParentOf(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string BaseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace

// Maps errno to the kErr codes; any value not listed is returned unchanged. ENOENT is split by the
// parent: for "/x/y/z" with "/x/y" a directory it is kErrFileNotFound, otherwise kErrPathNotFound,
// so a missing file can be told from a missing folder.
int ErrorFromErrno(int err, const std::string& path) {
  switch (err) {
    case 0:
      return kErrNone;
    case ENOENT:
      return IsDirectory(ParentOf(path)) ? kErrFileNotFound : kErrPathNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kErrPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return kErrAccessDenied;
    case EMFILE:
    case ENFILE:
      return kErrTooManyFiles;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kErrDiskFull;
    case EEXIST:
    case ENOTEMPTY:
      return kErrAlreadyExists;
    case EBUSY:
    case ETXTBSY:
    case EWOULDBLOCK:
      return kErrSharing;
    case EIO:
      return kErrIoDevice;
    default:
      return err;
  }
}

File::~File() { Close(); }

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

// Without the self-check, Close would release the descriptor that is meant to be kept.
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

// Closes any file held first, so a failed Open leaves the object closed. The fault hook sees
// kCreate whenever O_CREAT is set. open is retried while a signal interrupts it, and O_CLOEXEC
// keeps the descriptor out of programs this process runs.
int File::Open(const std::string& path, int flags) {
  Close();
  if (path.empty()) return kErrFileNotFound;
  if (int rc = CheckFileFault((flags & O_CREAT) != 0 ? FileCall::kCreate : FileCall::kOpen, path)) {
    return rc;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return ErrorFromErrno(errno, path);
  struct stat st;
  // On POSIX, open with O_RDONLY succeeds on a directory, so this check turns it into
  // kErrAccessDenied, as a write open of one (EISDIR) gives.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return kErrAccessDenied;
  }
  fd_ = fd;
  path_ = path;
  return kErrNone;
}

int File::OpenRead(const std::string& path) { return Open(path, O_RDONLY); }
int File::OpenReadWrite(const std::string& path) { return Open(path, O_RDWR); }
int File::Create(const std::string& path) { return Open(path, O_RDWR | O_CREAT | O_TRUNC); }
int File::CreateNew(const std::string& path) { return Open(path, O_RDWR | O_CREAT | O_EXCL); }

int File::Seek(int64_t offset) {
  if (fd_ < 0) return kErrAccessDenied;
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return ErrorFromErrno(errno, path_);
  return kErrNone;
}

int File::SeekEnd() {
  if (fd_ < 0) return kErrAccessDenied;
  if (::lseek(fd_, 0, SEEK_END) < 0) return ErrorFromErrno(errno, path_);
  return kErrNone;
}

// Reads until `length` bytes arrive or the file ends; kErrNone with a short count means end of
// file, e.g. 100 bytes asked at offset 90 of a 120-byte file give *got 30. On error *got still
// counts the bytes read before it.
int File::Read(void* buffer, size_t length, size_t* got) {
  *got = 0;
  if (fd_ < 0) return kErrAccessDenied;
  auto* p = static_cast<char*>(buffer);
  while (*got < length) {
    ssize_t n = ::read(fd_, p + *got, length - *got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrorFromErrno(errno, path_);
    }
    if (n == 0) break;
    *got += static_cast<size_t>(n);
  }
  return kErrNone;
}

// Example: length 100 and a fault allowing 40 write 40 bytes, then return the fault's code, or
// kErrDiskFull if that code is 0. A write reporting 0 bytes also counts as a full disk.
int File::Write(const void* buffer, size_t length, size_t* written) {
  *written = 0;
  if (fd_ < 0) return kErrAccessDenied;
  // An injected fault lets only the first `allowed` bytes through, then fails.
  size_t allowed = length;
  const int fault = CheckFileFault(FileCall::kWrite, path_, &allowed);
  const auto* p = static_cast<const char*>(buffer);
  while (*written < allowed) {
    ssize_t n = ::write(fd_, p + *written, allowed - *written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrorFromErrno(errno, path_);
    }
    if (n == 0) return kErrDiskFull;
    *written += static_cast<size_t>(n);
  }
  if (fault != 0) return fault;
  return allowed < length ? kErrDiskFull : kErrNone;
}

int File::Size(int64_t* size) const {
  *size = 0;
  if (fd_ < 0) return kErrAccessDenied;
  struct stat st;
  if (::fstat(fd_, &st) != 0) return ErrorFromErrno(errno, path_);
  *size = st.st_size;
  return kErrNone;
}

int File::Truncate(int64_t length) {
  if (fd_ < 0) return kErrAccessDenied;
  if (int rc = CheckFileFault(FileCall::kTruncate, path_)) return rc;
  if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) return ErrorFromErrno(errno, path_);
  return kErrNone;
}

int File::Sync() {
  if (fd_ < 0) return kErrAccessDenied;
  if (int rc = CheckFileFault(FileCall::kSync, path_)) return rc;
  if (::fdatasync(fd_) != 0) return ErrorFromErrno(errno, path_);
  return kErrNone;
}

// A negative timeout blocks inside flock; otherwise the non-blocking call is retried every 2 ms
// until the deadline, so timeout 0 is one try, and the final EWOULDBLOCK maps to kErrSharing.
int File::Lock(int timeout_ms) {
  if (fd_ < 0) return kErrAccessDenied;
  if (int rc = CheckFileFault(FileCall::kLock, path_)) return rc;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (::flock(fd_, timeout_ms < 0 ? LOCK_EX : LOCK_EX | LOCK_NB) == 0) return kErrNone;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
      return ErrorFromErrno(errno, path_);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Compares device and inode, so it tells whether `path` still names the open file after a rename
// or replacement; stat follows links. A missing path answers kErrNone with *same false.
int File::IsAt(const std::string& path, bool* same) const {
  *same = false;
  if (fd_ < 0) return kErrAccessDenied;
  struct stat open_st;
  if (::fstat(fd_, &open_st) != 0) return ErrorFromErrno(errno, path_);
  struct stat path_st;
  if (::stat(path.c_str(), &path_st) != 0) {
    return errno == ENOENT ? kErrNone : ErrorFromErrno(errno, path);
  }
  *same = open_st.st_dev == path_st.st_dev && open_st.st_ino == path_st.st_ino;
  return kErrNone;
}

// fd_ is -1 before close runs, so a second Close is a no-op; EINTR counts as success and is not
// retried.
int File::Close() {
  if (fd_ < 0) return kErrNone;
  int rc = ::close(std::exchange(fd_, -1));
  return rc == 0 || errno == EINTR ? kErrNone : ErrorFromErrno(errno, path_);
}

// RENAME_NOREPLACE makes an existing `to` fail with EEXIST, i.e. kErrAlreadyExists; EINVAL or
// ENOSYS mean the kernel or file system lacks the flag.
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (int rc = CheckFileFault(FileCall::kRename, from)) return rc;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return kErrNone;
  }
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // The file system cannot rename atomically without replacing: check, then rename.
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) return kErrAlreadyExists;
    if (::rename(from.c_str(), to.c_str()) == 0) return kErrNone;
    err = errno;
  }
  // ENOENT is judged against the source; all other errors name `to`.
  if (err == ENOENT) return ErrorFromErrno(err, from);
  return ErrorFromErrno(err, to);
}

int ReplaceFile(const std::string& from, const std::string& to) {
  if (int rc = CheckFileFault(FileCall::kRename, from)) return rc;
  if (::rename(from.c_str(), to.c_str()) != 0) return ErrorFromErrno(errno, errno == ENOENT ? from : to);
  return kErrNone;
}

std::string LinkTarget(const std::string& path) {
  std::string current = path;
  // As many steps as the system itself follows before it gives up (ELOOP).
  for (int step = 0; step < 40; ++step) {
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::string target(static_cast<size_t>(PATH_MAX), '\0');
    const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n <= 0) return current;
    target.resize(static_cast<size_t>(n));
    // A relative target is resolved against the link's directory: "/d/a" pointing at "b" becomes
    // "/d/b". readlink writes no terminating zero, hence the resize to n. After 40 steps the last
    // path is returned, even if still a link.
    current = target[0] == '/' ? target : ParentOf(current) + "/" + target;
  }
  return current;
}

int CopyOwnerAndMode(const std::string& from, const std::string& to) {
  struct stat st;
  if (::stat(from.c_str(), &st) != 0) return ErrorFromErrno(errno, from);
  // The mode first: once the file belongs to someone else, it may no longer be ours to change.
  if (::chmod(to.c_str(), st.st_mode & 07777) != 0) return ErrorFromErrno(errno, to);
  // Changing the owner needs privilege; on EPERM only the group is set, and if that is refused too
  // the mode alone is kept and kErrNone returned.
  if (::chown(to.c_str(), st.st_uid, st.st_gid) != 0 && errno == EPERM) {
    // Not privileged: keep at least the group, where we are a member of it.
    if (::chown(to.c_str(), static_cast<uid_t>(-1), st.st_gid) != 0 && errno != EPERM) {
      return ErrorFromErrno(errno, to);
    }
  }
  return kErrNone;
}

int DeleteFile(const std::string& path) {
  if (int rc = CheckFileFault(FileCall::kDelete, path)) return rc;
  struct stat st;
  // lstat does not follow links, so a link to a directory is unlinked like a file while a real
  // directory is refused.
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return kErrAccessDenied;
  if (::unlink(path.c_str()) != 0) return ErrorFromErrno(errno, path);
  return kErrNone;
}

int RemoveDir(const std::string& path) {
  // Here ENOTEMPTY and EEXIST answer kErrAccessDenied instead of the kErrAlreadyExists that
  // ErrorFromErrno would give.
  if (::rmdir(path.c_str()) != 0) {
    // A directory that still holds entries cannot be removed.
    return errno == ENOTEMPTY || errno == EEXIST ? kErrAccessDenied : ErrorFromErrno(errno, path);
  }
  return kErrNone;
}

int CreateDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) != 0) return ErrorFromErrno(errno, path);
  return kErrNone;
}

// fsync on the directory makes entries created, renamed or removed in it persist. The descriptor
// is closed either way; the close result is ignored.
int SyncDirectory(const std::string& dir) {
  if (int rc = CheckFileFault(FileCall::kSync, dir)) return rc;
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return ErrorFromErrno(errno, dir);
  int rc = ::fsync(fd) == 0 ? kErrNone : ErrorFromErrno(errno, dir);
  ::close(fd);
  return rc;
}

// Like mkdir -p: for "a/b/c" with only "a" present, recursion creates "a/b", then "a/b/c". An
// EEXIST is accepted only if a directory now stands there, e.g. made meanwhile by another process.
int CreateDirs(const std::string& path) {
  if (path.empty()) return kErrPathNotFound;
  if (IsDirectory(path)) return kErrNone;
  std::string parent = ParentOf(path);
  if (parent != path && !IsDirectory(parent)) {
    int rc = CreateDirs(parent);
    if (rc != kErrNone) return rc;
  }
  if (::mkdir(path.c_str(), 0777) != 0 && !(errno == EEXIST && IsDirectory(path))) {
    return ErrorFromErrno(errno, path);
  }
  return kErrNone;
}

namespace {

void FillEntry(const struct stat& st, DirEntry* entry) {
  entry->is_link = S_ISLNK(st.st_mode);
  entry->is_dir = S_ISDIR(st.st_mode);
  entry->size = st.st_size;
  entry->mtime_sec = st.st_mtim.tv_sec;
  entry->mtime_nsec = static_cast<int32_t>(st.st_mtim.tv_nsec);
}

}  // namespace

// stat follows links, so is_link is never set here. Names starting with a dot, including "." and
// "..", answer kErrFileNotFound, as does "/" with its empty base name.
int FindEntry(const std::string& path, DirEntry* entry) {
  *entry = DirEntry{};
  if (path.empty()) return kErrFileNotFound;
  std::string name = BaseName(path);
  if (name.empty() || name[0] == '.') return kErrFileNotFound;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return ErrorFromErrno(errno, path);
  entry->name = name;
  FillEntry(st, entry);
  return kErrNone;
}

// Reports a link as itself, with no dot-name rule. Trailing slashes go first, because with one
// lstat would resolve the link.
int FindEntryNoFollow(const std::string& path, DirEntry* entry) {
  *entry = DirEntry{};
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty()) return kErrFileNotFound;
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return ErrorFromErrno(errno, p);
  entry->name = BaseName(p);
  FillEntry(st, entry);
  return kErrNone;
}

int ListDir(const std::string& dir, std::vector<DirEntry>* entries) {
  entries->clear();
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return ErrorFromErrno(errno, dir);
  std::string prefix = dir;
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  int rc = kErrNone;
  for (;;) {
    // readdir returns null both at the end and on error; only errno tells them apart, so it is
    // reset before each call. An entry gone before its lstat is still listed with defaults.
    errno = 0;
    struct dirent* de = ::readdir(d);
    if (de == nullptr) {
      if (errno != 0) rc = ErrorFromErrno(errno, dir);
      break;
    }
    std::string name = de->d_name;
    if (name == "." || name == "..") continue;
    DirEntry entry;
    entry.name = name;
    struct stat st;
    if (::lstat((prefix + name).c_str(), &st) == 0) FillEntry(st, &entry);
    entries->push_back(std::move(entry));
  }
  ::closedir(d);
  return rc;
}

// The result always ends in '/', so a name can be appended directly.
std::string TempDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  if (dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace platform
