// Serial devices of the operating system.
//
// A SerialDevice is one open serial line, held exclusively: a second holder,
// in this process or another, cannot open the same device. Every operation
// answers 0 or one of the system's error codes (platform/File.h and the serial
// codes below); nothing here throws. Not thread-safe: one thread uses a device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/File.h"

namespace platform {

// Serial error codes beside those of File.h.
inline constexpr int kErrNotConnected = 6;        // no device is open
inline constexpr int kErrInvalidParameter = 87;   // bad port number or unsupported baud rate
inline constexpr int kErrTimeout = 1460;          // nothing arrived / output did not complete in time
// kErrSharing (32): the device is held by someone else.
// kErrIoDevice (1117): the line reported an error or the device has gone.

class SerialDevice {
 public:
  SerialDevice() = default;
  ~SerialDevice();
  SerialDevice(const SerialDevice&) = delete;
  SerialDevice& operator=(const SerialDevice&) = delete;

  // Opens `path` for reading and writing, exclusively; switches DTR and RTS on
  // (a device without modem lines, such as a pseudo-terminal, opens all the
  // same) and purges both buffers. Codes: 2/3 missing, 5 denied, 32 held by
  // another holder, others as mapped by ErrorFromErrno.
  int Open(const std::string& path);

  // Raw 8N1 at `baud`, no XON/XOFF, no hardware flow control, modem status
  // ignored, DTR and RTS held on. Codes: 6 not open, 87 unsupported baud.
  int Configure(int32_t baud);

  // Writes all of `data` and waits until the driver has taken it, at most
  // `limit_ms`. On time-out the pending output is discarded and 1460 answered;
  // line errors counted by the driver during the write answer 1117.
  int Write(const void* data, size_t length, uint32_t limit_ms);

  // Reads what has arrived, at most `capacity` bytes. When nothing is waiting,
  // waits up to `wait_ms` for a byte. Answers 1460 with *got = 0 when nothing
  // came, 1117 when the device has gone.
  int Read(void* buffer, size_t capacity, size_t* got, uint32_t wait_ms);

  // Discards everything received but not read and everything not yet sent.
  int Purge();

  // Purges, switches RTS and DTR off and closes. Harmless when not open.
  int Close();

  bool IsOpen() const { return fd_ >= 0; }
  // The OS handle, -1 while not open.
  int Handle() const { return fd_; }

 private:
  int LineErrorsSinceLastCheck();

  int fd_ = -1;
  uint64_t line_errors_ = 0;  // driver's error counters at the last check
  // Time limits last handed to a driver that keeps them per device (0: none yet).
  uint32_t read_wait_ms_ = 0;
  uint32_t write_limit_ms_ = 0;
};

}  // namespace platform
