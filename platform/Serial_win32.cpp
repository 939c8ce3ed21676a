// Win32 backend of platform/Serial.h: a COM port opened exclusively, 8N1 without
// flow control, DTR and RTS on; the driver's time-outs bound every read and write.
#include "platform/Serial.h"

#include <windows.h>

#include "platform/Win32Text.h"

namespace platform {
namespace {

// fd_ stores the HANDLE as an int; these two convert between the forms.
HANDLE ToHandle(int fd) { return LongToHandle(fd); }
int FromHandle(HANDLE h) { return static_cast<int>(HandleToLong(h)); }

// The only rates Configure accepts; any other answers kErrInvalidParameter.
constexpr int32_t kBauds[] = {110,   300,   600,   1200,   2400,   4800,   9600,
                              14400, 19200, 38400, 57600, 115200, 128000, 256000};

bool KnownBaud(int32_t baud) {
  for (int32_t b : kBauds) {
    if (b == baud) return true;
  }
  return false;
}

constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
// Only these ClearCommError flags turn a completed Write into kErrIoDevice.
constexpr DWORD kLineErrors = CE_FRAME | CE_OVERRUN | CE_RXOVER | CE_RXPARITY;

// Reads with a total limit and no interval limit answer at once when bytes are
// waiting and otherwise wait up to the limit for the first one.
bool SetTimeouts(HANDLE h, uint32_t read_wait_ms, uint32_t write_limit_ms) {
  COMMTIMEOUTS t = {};
  t.ReadIntervalTimeout = MAXDWORD;
  t.ReadTotalTimeoutMultiplier = MAXDWORD;
  t.ReadTotalTimeoutConstant = read_wait_ms;
  // With multiplier 0, the whole write is bounded by write_limit_ms whatever its length.
  t.WriteTotalTimeoutMultiplier = 0;
  t.WriteTotalTimeoutConstant = write_limit_ms;
  return ::SetCommTimeouts(h, &t) != 0;
}

// Hands the limits to the driver when they differ from those it has (*read, *write).
bool EnsureTimeouts(HANDLE h, uint32_t read_wait_ms, uint32_t write_limit_ms, uint32_t* read, uint32_t* write) {
  // Skips the driver call when nothing changed. Open zeroes both cached values, and callers pass
  // only non-zero limits through AtLeastOne, so the first Read or Write always sets them.
  if (read_wait_ms == *read && write_limit_ms == *write) return true;
  if (!SetTimeouts(h, read_wait_ms, write_limit_ms)) return false;
  *read = read_wait_ms;
  *write = write_limit_ms;
  return true;
}

// A limit of 0 would mean "no limit" to the driver.
uint32_t AtLeastOne(uint32_t ms) { return ms == 0 ? 1 : ms; }

}  // namespace

SerialDevice::~SerialDevice() { Close(); }

int SerialDevice::Open(const std::string& path) {
  if (fd_ >= 0) return kErrSharing;
  // Share mode 0 asks for exclusive access, so a second opener is refused.
  HANDLE h = ::CreateFileW(win32::Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // A port another program holds answers "access denied".
    const DWORD err = ::GetLastError();
    return err == ERROR_ACCESS_DENIED ? kErrSharing : win32::SystemError(err);
  }
  DCB dcb = {};
  dcb.DCBlength = sizeof dcb;
  // GetCommState fails on a handle that is not a serial port, which is why this answers
  // kErrInvalidParameter.
  if (!::GetCommState(h, &dcb)) {
    ::CloseHandle(h);
    return kErrInvalidParameter;  // no serial device
  }
  ::SetupComm(h, 4096, 4096);
  ::EscapeCommFunction(h, SETDTR);
  ::EscapeCommFunction(h, SETRTS);
  ::PurgeComm(h, kPurgeAll);
  // Clears any error state left from before the open, so the first Write does not report an old
  // line error.
  DWORD errors = 0;
  ::ClearCommError(h, &errors, nullptr);
  fd_ = FromHandle(h);
  line_errors_ = 0;
  read_wait_ms_ = 0;
  write_limit_ms_ = 0;
  return kErrNone;
}

int SerialDevice::Configure(int32_t baud) {
  if (fd_ < 0) return kErrNotConnected;
  if (!KnownBaud(baud)) return kErrInvalidParameter;
  HANDLE h = ToHandle(fd_);
  DCB dcb = {};
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(h, &dcb)) return kErrIoDevice;
  dcb.BaudRate = static_cast<DWORD>(baud);
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  // With fAbortOnError off, a line error does not stop later reads and writes until ClearCommError
  // is called.
  dcb.fAbortOnError = FALSE;
  if (!::SetCommState(h, &dcb)) return kErrIoDevice;
  return kErrNone;
}

int SerialDevice::Write(const void* data, size_t length, uint32_t limit_ms) {
  if (fd_ < 0) return kErrNotConnected;
  HANDLE h = ToHandle(fd_);
  // Keeps the last read wait and installs this write limit; a limit of 0 becomes 1 ms instead of
  // "no limit".
  if (!EnsureTimeouts(h, AtLeastOne(read_wait_ms_), AtLeastOne(limit_ms), &read_wait_ms_, &write_limit_ms_)) {
    return kErrIoDevice;
  }
  DWORD written = 0;
  const bool ok = ::WriteFile(h, data, static_cast<DWORD>(length), &written, nullptr) != 0;
  // A WriteFile that succeeds but is short means the total write limit ran out. The unsent rest is
  // discarded and kErrTimeout answered.
  if (ok && written < length) {
    ::PurgeComm(h, PURGE_TXABORT | PURGE_TXCLEAR);
    return kErrTimeout;
  }
  // ClearCommError runs on every path that gets here. It resets the driver's flags, so each Write
  // sees only errors raised since the previous check.
  DWORD errors = 0;
  ::ClearCommError(h, &errors, nullptr);
  if (!ok) return kErrIoDevice;
  return (errors & kLineErrors) != 0 ? kErrIoDevice : kErrNone;
}

int SerialDevice::Read(void* buffer, size_t capacity, size_t* got, uint32_t wait_ms) {
  *got = 0;
  if (fd_ < 0) return kErrNotConnected;
  HANDLE h = ToHandle(fd_);
  // Keeps the write limit from the last Write, or 1000 ms before any Write, so changing the read
  // wait leaves writes bounded.
  if (!EnsureTimeouts(h, AtLeastOne(wait_ms), write_limit_ms_ == 0 ? 1000 : write_limit_ms_, &read_wait_ms_,
                      &write_limit_ms_)) {
    return kErrIoDevice;
  }
  DWORD n = 0;
  if (!::ReadFile(h, buffer, static_cast<DWORD>(capacity), &n, nullptr)) return kErrIoDevice;
  *got = n;
  // A successful ReadFile that returns zero bytes means nothing arrived within wait_ms.
  return n == 0 ? kErrTimeout : kErrNone;
}

int SerialDevice::Purge() {
  if (fd_ < 0) return kErrNotConnected;
  return ::PurgeComm(ToHandle(fd_), kPurgeAll) ? kErrNone : kErrIoDevice;
}

int SerialDevice::Close() {
  if (fd_ < 0) return kErrNone;
  HANDLE h = ToHandle(fd_);
  // fd_ is cleared before the calls below, so a second Close, or the destructor, does nothing even
  // when CloseHandle fails.
  fd_ = -1;
  ::PurgeComm(h, kPurgeAll);
  ::EscapeCommFunction(h, CLRRTS);
  ::EscapeCommFunction(h, CLRDTR);
  return ::CloseHandle(h) ? kErrNone : kErrIoDevice;
}

}  // namespace platform
