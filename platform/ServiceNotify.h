// Tells the service manager how the running service is doing: ready, reloading,
// stopping, its state text, and the watchdog's sign of life. Outside a service
// manager (no notification socket in the environment) every call does nothing.
// Nothing here throws; a message that cannot be delivered is dropped.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Sends one notification, e.g. "READY=1" or "STATUS=...\nREADY=1" (UTF-8).
void NotifyService(const std::string& message);

// The interval in which the service manager expects "WATCHDOG=1", in
// milliseconds; 0 when no watchdog watches this process.
uint32_t ServiceWatchdogMs();

}  // namespace platform
