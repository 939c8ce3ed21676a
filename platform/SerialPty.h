// The far end of a serial line without hardware: a pseudo-terminal whose
// device a SerialDevice opens like a serial port. Used by the reader emulator
// and the tests. Answers the system's error codes (platform/Serial.h); nothing
// throws. Not thread-safe: one thread uses a pseudo-terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Serial.h"

namespace platform {

class PseudoTerminal {
 public:
  PseudoTerminal() = default;
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // Creates the pair with the line in raw mode. Keeps a descriptor of the
  // device side open, so the line stays usable while no port holds it.
  int Open();
  // Closes both sides: whoever holds the device sees the line hang up.
  void Close();

  bool IsOpen() const { return master_ >= 0; }
  // The device path to open as a serial port, such as /dev/pts/3.
  const std::string& DevicePath() const { return device_; }
  // The descriptor of this side, for waiting on it together with others.
  int Handle() const { return master_; }

  // Writes what the line takes without waiting; *written may be short.
  int Write(const void* data, size_t length, size_t* written);
  // Like SerialDevice::Read: what has arrived, waiting up to `wait_ms` for it.
  int Read(void* buffer, size_t capacity, size_t* got, uint32_t wait_ms);

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string device_;
};

// Makes `device` reachable under the path `link` (a symbolic link). A symbolic
// link already there is replaced; any other entry answers kErrAlreadyExists.
int LinkDevice(const std::string& device, const std::string& link);
// Removes `link` if it is a symbolic link; anything else is left alone.
int UnlinkDevice(const std::string& link);

}  // namespace platform
