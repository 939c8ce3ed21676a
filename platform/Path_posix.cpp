// POSIX backend of platform/Path.h.
#include "platform/Path.h"

#include <filesystem>
#include <system_error>

namespace platform {

// std::filesystem::absolute joins `path` to the current directory, and lexically_normal removes
// "." and ".." by text. For example, "a/../b" in "/home/u" gives "/home/u/b". An empty `path`
// gives the current directory.
std::string AbsolutePath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec) return {};
  return abs.lexically_normal().string();
}

bool FileNamesAreUtf8() { return true; }

std::string DefaultSerialDevice(int32_t port_no) {
  if (port_no < 1) return {};
  return "/dev/ttyS" + std::to_string(port_no - 1);
}

}  // namespace platform
