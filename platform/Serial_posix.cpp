// POSIX (termios) backend of platform/Serial.h.
#include "platform/Serial.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace platform {
namespace {

struct BaudEntry {
  int32_t baud;
  speed_t speed;
};

constexpr BaudEntry kBauds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},
    {150, B150},       {200, B200},       {300, B300},       {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

bool SpeedOf(int32_t baud, speed_t* speed) {
  for (const BaudEntry& e : kBauds) {
    if (e.baud == baud) {
      *speed = e.speed;
      return true;
    }
  }
  return false;
}

// Modem-line calls fail on devices without modem lines (pseudo-terminals):
// that is no reason to refuse the device.
void SetModemLines(int fd, bool on) {
  int bits = TIOCM_DTR | TIOCM_RTS;
  ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits);
}

// Waits up to `wait` for `events` on fd. Answers the poll revents, 0 on time-out.
short WaitFor(int fd, short events, std::chrono::nanoseconds wait) {
  struct pollfd p = {fd, events, 0};
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(wait);
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(secs.count());
  ts.tv_nsec = static_cast<long>((wait - secs).count());
  int rc;
  do {
    rc = ::ppoll(&p, 1, &ts, nullptr);
  } while (rc < 0 && errno == EINTR);
  return rc > 0 ? p.revents : 0;
}

uint64_t ErrorCounters(int fd) {
  struct serial_icounter_struct ic = {};
  if (::ioctl(fd, TIOCGICOUNT, &ic) != 0) return 0;  // no counters on this device
  return static_cast<uint64_t>(ic.frame) + static_cast<uint64_t>(ic.overrun) +
         static_cast<uint64_t>(ic.parity) + static_cast<uint64_t>(ic.buf_overrun);
}

}  // namespace

SerialDevice::~SerialDevice() { Close(); }

int SerialDevice::Open(const std::string& path) {
  if (fd_ >= 0) return kErrSharing;
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == EBUSY ? kErrSharing : ErrorFromErrno(errno, path);
  if (!::isatty(fd)) {
    ::close(fd);
    return kErrInvalidParameter;
  }
  // The flock holds against every holder, root included; TIOCEXCL keeps
  // programs that do not lock from opening the line meanwhile.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    return err == EWOULDBLOCK ? kErrSharing : ErrorFromErrno(err, path);
  }
  ::ioctl(fd, TIOCEXCL);
  SetModemLines(fd, true);
  ::tcflush(fd, TCIOFLUSH);
  fd_ = fd;
  line_errors_ = ErrorCounters(fd);
  return kErrNone;
}

int SerialDevice::Configure(int32_t baud) {
  if (fd_ < 0) return kErrNotConnected;
  speed_t speed;
  if (!SpeedOf(baud, &speed)) return kErrInvalidParameter;
  struct termios tio;
  if (::tcgetattr(fd_, &tio) != 0) return kErrIoDevice;
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // With O_NONBLOCK, VMIN 1 makes an empty read answer EAGAIN rather than 0,
  // which stays reserved for a line that has hung up.
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  ::cfsetispeed(&tio, speed);
  ::cfsetospeed(&tio, speed);
  if (::tcsetattr(fd_, TCSANOW, &tio) != 0) return kErrIoDevice;
  SetModemLines(fd_, true);
  return kErrNone;
}

int SerialDevice::Write(const void* data, size_t length, uint32_t limit_ms) {
  if (fd_ < 0) return kErrNotConnected;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t n = ::write(fd_, p, length);
    if (n > 0) {
      p += n;
      length -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return kErrIoDevice;
    auto left = deadline - Clock::now();
    short ev = left > Clock::duration::zero() ? WaitFor(fd_, POLLOUT, left) : 0;
    if (ev == 0) {
      ::tcflush(fd_, TCOFLUSH);
      return kErrTimeout;
    }
    if ((ev & POLLOUT) == 0) return kErrIoDevice;
  }
  uint64_t errors = ErrorCounters(fd_);
  bool line_error = errors != line_errors_;
  line_errors_ = errors;
  return line_error ? kErrIoDevice : kErrNone;
}

int SerialDevice::Read(void* buffer, size_t capacity, size_t* got, uint32_t wait_ms) {
  *got = 0;
  if (fd_ < 0) return kErrNotConnected;
  for (int attempt = 0; attempt < 2; ++attempt) {
    ssize_t n;
    do {
      n = ::read(fd_, buffer, capacity);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
      *got = static_cast<size_t>(n);
      return kErrNone;
    }
    if (n == 0 || errno != EAGAIN) return kErrIoDevice;  // hung up or gone
    if (attempt == 0) {
      short ev = WaitFor(fd_, POLLIN, std::chrono::milliseconds(wait_ms));
      if (ev == 0) return kErrTimeout;
      if ((ev & POLLIN) == 0) return kErrIoDevice;
    }
  }
  return kErrTimeout;
}

int SerialDevice::Purge() {
  if (fd_ < 0) return kErrNotConnected;
  return ::tcflush(fd_, TCIOFLUSH) == 0 ? kErrNone : kErrIoDevice;
}

int SerialDevice::Close() {
  if (fd_ < 0) return kErrNone;
  ::tcflush(fd_, TCIOFLUSH);
  SetModemLines(fd_, false);
  // The exclusive flag belongs to the line, not to this handle: clear it, or
  // it would outlast the close while someone else keeps the line open.
  ::ioctl(fd_, TIOCNXCL);
  int rc = ::close(fd_) == 0 ? kErrNone : kErrIoDevice;
  fd_ = -1;
  return rc;
}

}  // namespace platform
