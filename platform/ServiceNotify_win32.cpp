// Win32 backend of platform/ServiceNotify.h: Windows has no such service manager
// socket, so every call does nothing, as outside a service manager on Linux.
#include "platform/ServiceNotify.h"

namespace platform {

void NotifyService(const std::string&) {}

uint32_t ServiceWatchdogMs() { return 0; }

}  // namespace platform
