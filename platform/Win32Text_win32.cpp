// Text and error-code helpers of the Win32 backend.
#include "platform/Win32Text.h"

#include <windows.h>

#include "platform/File.h"

namespace platform::win32 {

namespace {
// Both directions convert through Windows-1252, so characters outside it do not survive a round
// trip.
constexpr UINT kCodePage = 1252;
}

std::wstring Wide(const std::string& text) {
  // Empty text returns at once, so the sizing call never gets a zero length.
  if (text.empty()) return {};
  // A first call with no buffer returns the needed number of UTF-16 units; the second fills a
  // string of exactly that size.
  const int n = ::MultiByteToWideChar(kCodePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(kCodePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string Narrow(const wchar_t* text, size_t length) {
  if (length == 0) return {};
  // The same two-call sizing; "?" is the default character put in for anything Windows-1252 lacks.
  const int n = ::WideCharToMultiByte(kCodePage, 0, text, static_cast<int>(length), nullptr, 0, "?", nullptr);
  std::string narrow(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(kCodePage, 0, text, static_cast<int>(length), narrow.data(), n, "?", nullptr);
  return narrow;
}

std::string Narrow(const std::wstring& text) { return Narrow(text.data(), text.size()); }

int SystemError(uint32_t win32_error) {
  // Only the listed codes are folded into one system code, e.g. ERROR_DIR_NOT_EMPTY reports as
  // kErrAccessDenied; every other code is returned unchanged.
  switch (win32_error) {
    case ERROR_FILE_EXISTS:
      return kErrAlreadyExists;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
      return kErrPathNotFound;
    case ERROR_WRITE_PROTECT:
    case ERROR_DIR_NOT_EMPTY:
      return kErrAccessDenied;
    case ERROR_LOCK_VIOLATION:
      return kErrSharing;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return kErrDiskFull;
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_NOT_READY:
      return kErrIoDevice;
    default:
      return static_cast<int>(win32_error);
  }
}

// Reads GetLastError, so it must run right after the failing call, before another call can
// overwrite it.
int LastError() { return SystemError(::GetLastError()); }

}  // namespace platform::win32
