// Windows variant of the shared test fixtures.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/TestSupport.h"

namespace testing_support {
namespace {

// Measures the UTF-16 length with a first call, then converts into a string of that size. An empty
// input skips both calls.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  // Always code page 1252, whatever the process's current code page is, so the same narrow bytes
  // give the same wide name.
  const int n = ::MultiByteToWideChar(1252, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(1252, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

}  // namespace

TempDir::TempDir() {
  // Shared by every TempDir in the process, so two made within the same tick still get different
  // names.
  static std::atomic<unsigned> counter{0};
  wchar_t base[MAX_PATH + 1];
  // The returned length excludes the terminator, and the path already ends in a backslash.
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, base);
  std::filesystem::path root(std::wstring(base, n));
  // Up to 100 attempts, each with a fresh counter value, in case a name is already taken. If all
  // fail, path_ stays empty and the test is failed.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path dir = root / ("mcrtest." + std::to_string(::GetCurrentProcessId()) + "." +
                                        std::to_string(counter++) + "." + std::to_string(::GetTickCount()));
    if (::CreateDirectoryW(dir.wstring().c_str(), nullptr)) {
      // The trailing backslash plays the role that the slash plays in the POSIX version.
      path_ = dir.string() + "\\";
      return;
    }
  }
  ADD_FAILURE() << "cannot make a temporary directory";
}

TempDir::~TempDir() {
  std::error_code ec;
  // Read-only files cannot be removed: clear the attribute first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    ::SetFileAttributesW(it->path().wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  // The wide path makes the stream use the 1252 conversion above instead of the narrow file APIs.
  std::ofstream out(std::filesystem::path(Wide(path)), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(std::filesystem::path(Wide(path)), std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A path exists if its attributes can be read.
bool Exists(const std::string& path) { return ::GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

void SetFileTime(const std::string& path, long long unix_sec) {
  // Asks for attribute writes only and shares everything. FILE_FLAG_BACKUP_SEMANTICS allows
  // directories to be opened too.
  HANDLE h = ::CreateFileW(Wide(path).c_str(), FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "cannot open " << path;
    return;
  }
  // Converts seconds to 100-nanosecond units and adds the Unix epoch's offset in those units. For
  // example, unix_sec 0 gives 116444736000000000, which is then split into two 32-bit halves.
  const long long t = unix_sec * 10000000LL + 116444736000000000LL;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(t & 0xFFFFFFFF);
  ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
  // The creation time is passed as null and stays as it was. Last access and last write get the
  // new time.
  if (!::SetFileTime(h, nullptr, &ft, &ft)) ADD_FAILURE() << "SetFileTime " << path;
  ::CloseHandle(h);
}

// A share mode of 0 denies every other handle on the file while this one is open.
ExclusiveHold::ExclusiveHold(const std::string& path)
    : handle_(::CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {
  // An opening failure leaves handle_ invalid, so Held reports false and Release does nothing.
  if (!Held()) ADD_FAILURE() << "cannot hold " << path << ": error " << ::GetLastError();
}

ExclusiveHold::~ExclusiveHold() { Release(); }

bool ExclusiveHold::Held() const { return handle_ != INVALID_HANDLE_VALUE; }

void ExclusiveHold::Release() {
  if (Held()) ::CloseHandle(handle_);
  // Marking the handle invalid makes Release safe to call again, including from the destructor
  // after an explicit Release.
  handle_ = INVALID_HANDLE_VALUE;
}

// Windows has no permission overrides to give up.
void DropPermissionOverrides() {}

}  // namespace testing_support
