// POSIX backend of platform/SerialPty.h.
#include "platform/SerialPty.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

PseudoTerminal::~PseudoTerminal() { Close(); }

// Any earlier pair is closed first. grantpt, unlockpt and ptsname_r must run in this order before
// the device path can be opened; when any of them fails, the master is closed and no member
// changes.
int PseudoTerminal::Open() {
  Close();
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return ErrorFromErrno(errno, "/dev/ptmx");
  char name[128];
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
      ::ptsname_r(master, name, sizeof name) != 0) {
    int err = errno;
    ::close(master);
    return ErrorFromErrno(err, "/dev/ptmx");
  }
  // O_NOCTTY keeps the device from becoming this process's controlling terminal. Holding this
  // descriptor is what keeps the line alive between port holders.
  int slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave < 0) {
    int err = errno;
    ::close(master);
    return ErrorFromErrno(err, name);
  }
  // Raw from the start: an echoing line would send every request straight back.
  struct termios tio;
  if (::tcgetattr(slave, &tio) == 0) {
    ::cfmakeraw(&tio);
    ::tcsetattr(slave, TCSANOW, &tio);
  }
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  // Members are set only after every step has succeeded, so IsOpen stays false after any failure.
  master_ = master;
  slave_ = slave;
  device_ = name;
  return kErrNone;
}

void PseudoTerminal::Close() {
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
  master_ = slave_ = -1;
  device_.clear();
}

// The master is non-blocking, so a full line (EAGAIN) answers kErrNone with *written 0. The caller
// must retry the unwritten rest itself.
int PseudoTerminal::Write(const void* data, size_t length, size_t* written) {
  *written = 0;
  if (master_ < 0) return kErrNotConnected;
  ssize_t n;
  do {
    n = ::write(master_, data, length);
  } while (n < 0 && errno == EINTR);
  if (n >= 0) {
    *written = static_cast<size_t>(n);
    return kErrNone;
  }
  return errno == EAGAIN ? kErrNone : kErrIoDevice;
}

// Tries one read at once, and only if it finds nothing polls up to wait_ms, then reads a second
// time. A read that answers 0, or fails with anything but EAGAIN, answers kErrIoDevice.
int PseudoTerminal::Read(void* buffer, size_t capacity, size_t* got, uint32_t wait_ms) {
  *got = 0;
  if (master_ < 0) return kErrNotConnected;
  for (int attempt = 0; attempt < 2; ++attempt) {
    ssize_t n;
    do {
      n = ::read(master_, buffer, capacity);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
      *got = static_cast<size_t>(n);
      return kErrNone;
    }
    if (n == 0 || errno != EAGAIN) return kErrIoDevice;
    if (attempt == 0) {
      struct pollfd p = {master_, POLLIN, 0};
      int rc;
      do {
        rc = ::poll(&p, 1, static_cast<int>(wait_ms));
      } while (rc < 0 && errno == EINTR);
      // A poll time-out or a poll failure both answer kErrTimeout with *got 0.
      if (rc <= 0) return kErrTimeout;
    }
  }
  // Reached when poll reported input but the second read still found nothing.
  return kErrTimeout;
}

int LinkDevice(const std::string& device, const std::string& link) {
  struct stat st;
  // Only a symbolic link may be replaced; a file or directory at `link` is never touched.
  if (::lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) return kErrAlreadyExists;
  // Link under a fresh name, then rename over the old link in one step.
  std::string tmp = link + ".tmp" + std::to_string(::getpid());
  ::unlink(tmp.c_str());
  if (::symlink(device.c_str(), tmp.c_str()) != 0) return ErrorFromErrno(errno, link);
  // rename swaps the new link over the old one in one step, so `link` never goes missing in
  // between. On failure the temporary link is removed.
  if (::rename(tmp.c_str(), link.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return ErrorFromErrno(err, link);
  }
  return kErrNone;
}

int UnlinkDevice(const std::string& link) {
  struct stat st;
  if (::lstat(link.c_str(), &st) != 0) return ErrorFromErrno(errno, link);
  // An existing entry that is not a symbolic link answers kErrAccessDenied; a missing `link`
  // answers the mapped ENOENT.
  if (!S_ISLNK(st.st_mode)) return kErrAccessDenied;
  return ::unlink(link.c_str()) == 0 ? kErrNone : ErrorFromErrno(errno, link);
}

}  // namespace platform
