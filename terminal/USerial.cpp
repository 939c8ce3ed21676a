/*
 * Keeps one lazily created port record for each number from 1 to 20, holding its device, last
 * error, write limit and a byte queue. ReceiveByte refills the queue in reads of up to 512 bytes
 * and hands it out one byte at a time, so all readers on one port draw from the same queue.
 */
#include "terminal/USerial.h"

std::unique_ptr<TSerialConnection> SerialConnection;

std::string TSerialConnection::DefaultDevice(int32_t PortNo) {
  // Port 1 maps to /dev/ttyS0.
  return "/dev/ttyS" + std::to_string(PortNo - 1);
}

TSerialConnection::TSerialConnection(TDeviceMap DeviceOf) : DeviceOf_(std::move(DeviceOf)) {
  // An empty map falls back to DefaultDevice.
  if (!DeviceOf_) DeviceOf_ = DefaultDevice;
}

TSerialConnection::~TSerialConnection() {
  for (int32_t n = 1; n <= kMaxPort; ++n) ClosePort(n);
}

TSerialConnection::TPort* TSerialConnection::PortOf(int32_t PortNo) const {
  if (PortNo < 1 || PortNo > kMaxPort) return nullptr;
  return Ports_[static_cast<size_t>(PortNo)].get();
}

int32_t TSerialConnection::OpenPort(int32_t PortNo, int32_t Baud) {
  if (PortNo < 1 || PortNo > kMaxPort) return 0;
  std::unique_ptr<TPort>& slot = Ports_[static_cast<size_t>(PortNo)];
  if (!slot) slot = std::make_unique<TPort>();
  TPort& port = *slot;
  port.WaitLimit = kTransferLimit;
  // An already open port is not reopened and keeps its queued bytes; only the line settings are
  // applied again.
  if (!port.Device.IsOpen()) {
    port.Buffer.clear();
    port.LastError = port.Device.Open(DeviceOf_(PortNo));
    if (port.LastError != 0) return -1;
  }
  // The configure result goes into LastError, but the handle is answered either way.
  port.LastError = port.Device.Configure(Baud);
  return port.Device.Handle();
}

void TSerialConnection::ClosePort(int32_t PortNo) {
  TPort* port = PortOf(PortNo);
  if (port == nullptr || !port->Device.IsOpen()) return;
  port->Buffer.clear();
  port->LastError = port->Device.Close();
}

int32_t TSerialConnection::Send(int32_t PortNo, const std::string& Data) {
  TPort* port = PortOf(PortNo);
  if (port == nullptr) return platform::kErrNotConnected;
  port->LastError = port->Device.Write(Data.data(), Data.size(), port->WaitLimit);
  return port->LastError;
}

int32_t TSerialConnection::ReceiveByte(int32_t PortNo, uint8_t& B) {
  B = 0;
  TPort* port = PortOf(PortNo);
  if (port == nullptr) return platform::kErrNotConnected;
  // The driver is asked only when the queue is empty, waiting kReceiveWait ms.
  if (port->Buffer.empty()) {
    uint8_t chunk[512];
    size_t got = 0;
    port->LastError = port->Device.Read(chunk, sizeof chunk, &got, kReceiveWait);
    if (port->LastError != 0) return port->LastError;
    port->Buffer.insert(port->Buffer.end(), chunk, chunk + got);
  }
  B = port->Buffer.front();
  port->Buffer.pop_front();
  port->LastError = 0;
  return 0;
}

int32_t TSerialConnection::LastError(int32_t PortNo) const {
  const TPort* port = PortOf(PortNo);
  return port == nullptr ? platform::kErrNotConnected : port->LastError;
}
