// The emulated readers as an in-memory serial line: the reader protocol talks
// to them without any device. Responses are there at once, as from readers
// that answer before the first receive call.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "terminal/USerial.h"
#include "tools/mcr-sim/SimEmulator.h"

namespace mcrsim {

class EmulatorLine : public TSerialLine {
 public:
  explicit EmulatorLine(Emulator& emulator) : emulator_(emulator) {}

  int32_t Send(int32_t PortNo, const std::string& Data) override;
  // Answers the timeout code at once when nothing is waiting.
  int32_t ReceiveByte(int32_t PortNo, uint8_t& B) override;

 private:
  Emulator& emulator_;
  std::deque<uint8_t> pending_;
};

}  // namespace mcrsim
