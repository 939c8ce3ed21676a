// POSIX backend of platform/Process.h.
#include "platform/Process.h"

#include <unistd.h>

#include <vector>

namespace platform {

std::string ProgramPath() {
  std::vector<char> buf(4096);
  // readlink writes no terminator, so the string is built from the returned length n.
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  return std::string(buf.data(), static_cast<size_t>(n));
}

}  // namespace platform
