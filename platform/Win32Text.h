// Shared by the Win32 files only (the backends and the Win32 window): the edge between the system's
// Windows-1252 texts and the wide calls, and the mapping of Win32 error codes.
#pragma once

#include <cstdint>
#include <string>

namespace platform::win32 {

// Windows-1252 bytes as UTF-16 for the wide calls.
std::wstring Wide(const std::string& text);
// UTF-16 back to Windows-1252; characters without a byte there become "?".
std::string Narrow(const std::wstring& text);
std::string Narrow(const wchar_t* text, size_t length);

// A Win32 error code as one of the system's codes (platform/File.h); they are the
// same numbers except for a few that the system reports under one code.
int SystemError(uint32_t win32_error);
// The same for the calling thread's last error.
int LastError();

}  // namespace platform::win32
