// POSIX backend of platform/ServiceNotify.h: libsystemd's notification calls.
#include "platform/ServiceNotify.h"

#include <systemd/sd-daemon.h>

namespace platform {

void NotifyService(const std::string& message) {
  // The environment stays set: every later notification needs it too.
  sd_notify(0, message.c_str());
}

uint32_t ServiceWatchdogMs() {
  uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) <= 0) return 0;
  const uint64_t ms = usec / 1000;
  return ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms == 0 ? 1 : ms);
}

}  // namespace platform
