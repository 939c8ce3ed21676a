// Deliveries of the other programs (a settings file, a master data directory)
// are taken over by renaming. On some platforms a file that is still being
// written can be renamed, so a delivery is taken over only once it has stayed
// unchanged for a settling time. Nothing here throws.
#pragma once

#include <cstdint>
#include <string>

// The settling time of a delivery.
inline constexpr uint32_t kDeliverySettleMs = 1500;

// What a delivered file or directory looks like now: name, kind, size and
// modification time of it and of every entry below it (symbolic links are not
// followed). Empty when it is missing.
std::string DeliverySnapshot(const std::string& path);

// Watches one delivery across the turns of the thread that takes it over.
class TSettleWatch {
 public:
  enum class State { Missing, Waiting, Settled };

  // Looks at `path` at tick count `ticks` (milliseconds). Settled once the
  // snapshot has stayed the same for `settle_ms`; a change starts it again.
  State Check(const std::string& path, uint32_t ticks, uint32_t settle_ms);
  // True once per delivery, at the first change seen while it settled: the
  // moment to say that it is waited for.
  bool TakeWaitNotice();

 private:
  std::string snapshot_;
  uint32_t since_ = 0;
  bool changed_ = false;
  bool noticed_ = false;
};
