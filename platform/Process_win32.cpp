// Win32 backend of platform/Process.h.
#include "platform/Process.h"

#include <windows.h>

#include <vector>

#include "platform/Win32Text.h"

namespace platform {

std::string ProgramPath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) return win32::Narrow(buf.data(), n);
    buf.resize(buf.size() * 2);  // cut off: try a larger buffer
  }
}

}  // namespace platform
