/*
 * Connects the reader protocol to an Emulator in memory: each Send feeds the bytes and queues
 * every response byte, which ReceiveByte then hands out one at a time.
 */
#include "tools/mcr-sim/SimLine.h"

#include "platform/Serial.h"

namespace mcrsim {

int32_t EmulatorLine::Send(int32_t, const std::string& Data) {
  emulator_.Feed(Data);
  std::string out = emulator_.TakeOutput();
  pending_.insert(pending_.end(), out.begin(), out.end());
  return 0;
}

int32_t EmulatorLine::ReceiveByte(int32_t, uint8_t& B) {
  B = 0;
  if (pending_.empty()) return platform::kErrTimeout;
  B = pending_.front();
  pending_.pop_front();
  return 0;
}

}  // namespace mcrsim
