// POSIX backend of platform/Instance.h.
#include "platform/Instance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/File.h"

namespace platform {

// Opens or creates the lock file and takes a non-blocking exclusive flock on it. The lock lives as
// long as the descriptor inside the returned InstanceLock. A nullptr with an empty *error means
// another holder has the lock; a nullptr with a message means the file could not be opened or
// locked.
std::unique_ptr<InstanceLock> InstanceLock::Acquire(const std::string& path, std::string* error) {
  if (error != nullptr) error->clear();
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  // The file stays after every run; one created by another account may not be
  // writable here, but flock needs no more than a descriptor for reading.
  int err = errno;
  // Only permission and read-only-file-system failures get the read-only retry; any other open
  // failure is reported with the first errno.
  if (fd < 0 && (err == EACCES || err == EPERM || err == EROFS)) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT) err = errno;  // else the file could not be created
  }
  if (fd < 0) {
    if (error != nullptr) *error = "cannot open the lock file " + path + ": " + std::strerror(err);
    return nullptr;
  }
  // EWOULDBLOCK means the lock is already held. *error is left empty then, so a caller can tell
  // "another instance runs" from a real failure.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    err = errno;
    ::close(fd);
    if (err != EWOULDBLOCK && error != nullptr) {
      *error = "cannot lock the lock file " + path + ": " + std::strerror(err);
    }
    return nullptr;
  }
  return std::unique_ptr<InstanceLock>(new InstanceLock(fd));
}

// Closing the descriptor drops the flock; the file itself is never removed.
InstanceLock::~InstanceLock() { ::close(fd_); }

// Finds whether anyone holds a flock on `path` by matching its device and inode against the
// kernel's lock table. A missing file, or an unreadable /proc/locks, answers false.
bool InstanceLockHeld(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  // The kernel's table of held locks: "1: FLOCK  ADVISORY  WRITE 123 08:01:4567 0 EOF";
  // a waiting request is marked "->" and holds nothing.
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream in(line);
    std::string id, kind, mode, access, pid, where;
    // A "->" line has one more field before the lock kind, so it is dropped here before it can be
    // read as a held lock.
    if (!(in >> id >> kind) || kind == "->" || kind != "FLOCK") continue;
    if (!(in >> mode >> access >> pid >> where)) continue;
    unsigned maj = 0, min = 0;
    unsigned long long ino = 0;
    // For the sample line, "08:01:4567" gives maj 8 and min 1 (hex) and ino 4567 (decimal),
    // compared with the stat result of `path`.
    if (std::sscanf(where.c_str(), "%x:%x:%llu", &maj, &min, &ino) != 3) continue;
    if (maj == major(st.st_dev) && min == minor(st.st_dev) && ino == st.st_ino) return true;
  }
  return false;
}

std::string DefaultLockFile(const std::string& name) {
  // The shared directory is used only when this process may write there; otherwise the temporary
  // directory is used.
  if (::access("/run/lock", W_OK) == 0) return "/run/lock/" + name;
  return TempDirectory() + name;
}

std::string UserLockFile(const std::string& name) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An unset or empty XDG_RUNTIME_DIR falls back to the shared default rather than producing
  // "/name".
  if (runtime == nullptr || *runtime == '\0') return DefaultLockFile(name);
  std::string dir = runtime;
  // Adds a separator only when it is missing: "/run/user/x" and "/run/user/x/" both give
  // "/run/user/x/name".
  if (dir.back() != '/') dir += '/';
  return dir + name;
}

namespace {

sigset_t WatchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

// The signals must be blocked before signalfd, or they keep their default action and end the
// process instead of queuing on fd_. pthread_sigmask changes only this thread's mask, which
// threads started later inherit. If signalfd fails, fd_ is negative and Wait answers None at once.
SignalWatcher::SignalWatcher() {
  sigset_t set = WatchedSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

// Once unblocked, any signal still pending takes its default action.
SignalWatcher::~SignalWatcher() {
  if (fd_ >= 0) ::close(fd_);
  sigset_t set = WatchedSignals();
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// A negative timeout_ms waits without limit, following poll. Each call consumes at most one queued
// signal. SIGHUP answers Hangup; SIGTERM and SIGINT answer Terminate.
SignalWatcher::Signal SignalWatcher::Wait(int timeout_ms) {
  if (fd_ < 0) return Signal::None;
  struct pollfd pfd = {fd_, POLLIN, 0};
  int rc = ::poll(&pfd, 1, timeout_ms);
  // Both a time-out (0) and a poll failure, including EINTR, answer None.
  if (rc <= 0) return Signal::None;
  struct signalfd_siginfo info;
  ssize_t n = ::read(fd_, &info, sizeof info);
  // The descriptor is non-blocking, so a read that finds nothing fails here instead of hanging.
  if (n != static_cast<ssize_t>(sizeof info)) return Signal::None;
  return info.ssi_signo == SIGHUP ? Signal::Hangup : Signal::Terminate;
}

}  // namespace platform
