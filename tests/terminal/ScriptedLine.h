// An in-memory serial line for the protocol tests: records what is sent and
// answers each request with the next scripted reply. Each ReceiveByte without
// a byte waiting counts as a miss (`hold` adds misses before a reply shows); `byte_ms` lets every delivered byte take
// time on a FakeClock, and `endless` keeps delivering noise.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/FakeClock.h"
#include "platform/Serial.h"
#include "terminal/USerial.h"

class ScriptedLine : public TSerialLine {
 public:
  explicit ScriptedLine(platform::FakeClock* clock = nullptr) : clock_(clock) {}

  // The reply to the next request; replies are used in order.
  void Reply(const std::string& bytes) { replies_.push_back(bytes); }
  // Bytes waiting on the line already.
  void Preload(const std::string& bytes) { pending_.insert(pending_.end(), bytes.begin(), bytes.end()); }

  int32_t Send(int32_t PortNo, const std::string& Data) override {
    ports.push_back(PortNo);
    sent.push_back(Data);
    if (clock_ != nullptr) sent_at.push_back(clock_->Ticks());
    if (!replies_.empty()) {
      Preload(replies_.front());
      replies_.pop_front();
    }
    return 0;
  }

  int32_t ReceiveByte(int32_t, uint8_t& B) override {
    B = 0;
    if (endless) {
      if (clock_ != nullptr) clock_->Advance(1);
      B = 0x55;
      return 0;
    }
    if (pending_.empty() || hold > 0) {
      if (hold > 0) --hold;
      ++misses;
      return platform::kErrTimeout;
    }
    if (clock_ != nullptr) clock_->Advance(byte_ms);
    B = pending_.front();
    pending_.pop_front();
    return 0;
  }

  size_t Left() const { return pending_.size(); }

  std::vector<std::string> sent;
  std::vector<int32_t> ports;
  std::vector<uint32_t> sent_at;  // fake ticks of each request
  int hold = 0;                   // receive calls that find nothing before the reply shows
  int misses = 0;
  bool endless = false;
  uint32_t byte_ms = 0;

 private:
  platform::FakeClock* clock_;
  std::deque<std::string> replies_;
  std::deque<uint8_t> pending_;
};

// Bytes from hex text: "1B 01 03".
inline std::string Bytes(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    i += 2;
  }
  return out;
}
