/*
 * Moves the test clock forward: both counters advance by the same milliseconds, and a sleep yields
 * instead of waiting.
 */
#include "platform/FakeClock.h"

#include <thread>

namespace platform {

void FakeClock::Advance(uint32_t ms) {
  ticks_.fetch_add(ms);
  double now = now_.load();
  while (!now_.compare_exchange_weak(now, now + ms / 86400000.0)) {
  }
}

void FakeClock::Sleep(uint32_t ms) {
  Advance(ms);
  std::this_thread::yield();
}

}  // namespace platform
