// Win32 backend of platform/Path.h.
#include "platform/Path.h"

#include <windows.h>

#include <vector>

#include "platform/Win32Text.h"

namespace platform {

std::string AbsolutePath(const std::string& path) {
  const std::wstring wide = win32::Wide(path.empty() ? std::string(".") : path);
  const DWORD need = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (need == 0) return {};
  std::vector<wchar_t> buf(need + 1);
  const DWORD n = ::GetFullPathNameW(wide.c_str(), need + 1, buf.data(), nullptr);
  if (n == 0 || n > need) return {};
  return win32::Narrow(buf.data(), n);
}

// Names are wide on Windows; the platform layer converts them from and to the
// system's code page.
bool FileNamesAreUtf8() { return false; }

// The device namespace form, so that COM10 and above open too.
std::string DefaultSerialDevice(int32_t port_no) {
  if (port_no < 1) return {};
  return "\\\\.\\COM" + std::to_string(port_no);
}

}  // namespace platform
