// The pool of serial ports: one shared connection per port number 1 to 20,
// however many readers hang on that port. Reports by result code only;
// nothing here throws.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "platform/Serial.h"

// What the reader protocol needs of a serial line. The pool is the real one;
// tests put an in-memory peer in its place.
class TSerialLine {
 public:
  virtual ~TSerialLine() = default;
  // Writes all bytes of `Data` as one transfer; 0 = all written.
  virtual int32_t Send(int32_t PortNo, const std::string& Data) = 0;
  // Hands out the next received byte, waiting at most about 1 ms for one;
  // 0 = a byte was delivered in `B`, otherwise `B` is 0.
  virtual int32_t ReceiveByte(int32_t PortNo, uint8_t& B) = 0;
};

class TSerialConnection : public TSerialLine {
 public:
  // The device of port n; the server passes the mapping of its settings.
  using TDeviceMap = std::function<std::string(int32_t PortNo)>;
  static constexpr int32_t kMaxPort = 20;

  // "/dev/ttyS" + (n - 1).
  static std::string DefaultDevice(int32_t PortNo);

  explicit TSerialConnection(TDeviceMap DeviceOf = DefaultDevice);
  // Closes every open port.
  ~TSerialConnection() override;
  TSerialConnection(const TSerialConnection&) = delete;
  TSerialConnection& operator=(const TSerialConnection&) = delete;

  // Connects the port if it is not connected yet, then configures the line
  // (8N1, no flow control, DTR and RTS on) at `Baud`, on every call. Answers
  // the port's OS handle, -1 when it cannot be opened, 0 for a number outside
  // 1..20.
  int32_t OpenPort(int32_t PortNo, int32_t Baud);
  // Purges, drops DTR and RTS and closes; the port can be opened again.
  void ClosePort(int32_t PortNo);
  int32_t Send(int32_t PortNo, const std::string& Data) override;
  int32_t ReceiveByte(int32_t PortNo, uint8_t& B) override;

  // The error code of the port's last operation; kErrNotConnected for a port
  // that was never opened or lies outside 1..20.
  int32_t LastError(int32_t PortNo) const;

 private:
  struct TPort {
    platform::SerialDevice Device;
    int32_t LastError = 0;
    uint32_t WaitLimit = 0;       // ms one write may wait for the driver
    std::deque<uint8_t> Buffer;   // fetched from the driver, not yet handed out
  };
  TPort* PortOf(int32_t PortNo) const;

  static constexpr uint32_t kTransferLimit = 1000;
  static constexpr uint32_t kReceiveWait = 1;
  TDeviceMap DeviceOf_;
  std::array<std::unique_ptr<TPort>, kMaxPort + 1> Ports_;  // index 0 unused
};

// The process-wide pool, created and freed by the server object.
extern std::unique_ptr<TSerialConnection> SerialConnection;
