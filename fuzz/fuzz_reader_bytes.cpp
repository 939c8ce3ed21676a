// The bytes a reader sends: any stream on the serial line while the server polls
// a reader, acknowledges its cards and sends commands, with the exchange trace
// switched on. The first input byte chooses the reader's address (1..4), the
// rest arrives on the line byte by byte, then the line stays quiet.
// Property: a poll that reports a new card has just sent that card's
// acknowledgement, and a fresh or quiet line never yields a card.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/Clock.h"
#include "terminal/CTermMCR.h"
#include "terminal/USerial.h"

namespace {

class FuzzLine : public TSerialLine {
 public:
  FuzzLine(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  int32_t Send(int32_t, const std::string& bytes) override {
    last_sent = bytes;
    return 0;
  }
  int32_t ReceiveByte(int32_t, uint8_t& b) override {
    if (next_ >= size_) {
      b = 0;
      return 1;
    }
    b = data_[next_++];
    return 0;
  }
  bool Drained() const { return next_ >= size_; }
  std::string last_sent;

 private:
  const uint8_t* data_;
  size_t size_;
  size_t next_ = 0;
};

// Time moves only by what the reader sleeps; no real waiting, no yielding.
class FuzzClock : public platform::Clock {
 public:
  double Now() const override { return 45000.0 + ticks_ / 86400000.0; }
  uint32_t Ticks() const override { return ticks_; }
  void Sleep(uint32_t ms) override { ticks_ += ms; }

 private:
  uint32_t ticks_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto address = static_cast<uint8_t>(1 + (data[0] & 3));
  FuzzLine line(data + 1, size - 1);
  FuzzClock clock;
  TTermMCR reader(0, 1, address, &line, clock);
  size_t traced = 0;
  reader.OnLog = [&traced](TTerm*, const std::string& text) { traced += text.size(); };

  const std::string ack = TTermMCR::BuildRequest(address, TTermMCR::kCmdOutput, "\x24\x82");
  bool first = true;
  for (int i = 0; i < 64 && !line.Drained(); ++i) {
    const int64_t result = reader.Poll();
    if (result != 0 && result != -1) {
      if (first) fuzz::Fail("a fresh reader's first report was taken as a card");
      if (reader.LastBadge != result) fuzz::Fail("a card not kept as the last badge");
      if (line.last_sent != ack) fuzz::Fail("a new card without its acknowledgement");
    }
    if (result != -1) first = false;
  }
  // After 64 polls the line may still hold bytes: only a drained line is quiet.
  const bool quiet_line = line.Drained();
  const int64_t quiet = reader.Poll();
  if (quiet_line && quiet != 0 && quiet != -1) fuzz::Fail("a quiet line reported a card");

  FuzzLine echo(data + 1, size - 1);
  TTermMCR other(1, 1, address, &echo, clock);
  std::string payload;
  other.Exchange('Q', std::string(reinterpret_cast<const char*>(data), size < 300 ? size : 300),
                 payload);
  return 0;
}
