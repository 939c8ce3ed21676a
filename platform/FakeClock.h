// A clock for tests: "now" and the tick counter stand still until a test moves them.
// Sleep advances both by the time slept (and yields), so code that waits makes
// progress without real delays. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/Clock.h"

namespace platform {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(double now = 0, uint32_t ticks = 0) : now_(now), ticks_(ticks) {}

  double Now() const override { return now_.load(); }
  uint32_t Ticks() const override { return ticks_.load(); }
  void Sleep(uint32_t ms) override;

  void SetNow(double now) { now_.store(now); }
  void SetTicks(uint32_t ticks) { ticks_.store(ticks); }
  // Moves now and the tick counter forward by `ms` milliseconds.
  void Advance(uint32_t ms);

 private:
  std::atomic<double> now_;
  std::atomic<uint32_t> ticks_;
};

}  // namespace platform
