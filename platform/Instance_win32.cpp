// Win32 backend of platform/Instance.h: the single-instance guard is a named
// mutex owned by the thread that takes it, and the console's control events
// (Ctrl-C, Ctrl-Break, closing the console, log-off, shutdown) are the signals.
#include "platform/Instance.h"

#include <windows.h>

#include <atomic>

#include "platform/Win32Text.h"

namespace platform {
namespace {

HANDLE ToHandle(int fd) { return LongToHandle(fd); }
int FromHandle(HANDLE h) { return static_cast<int>(HandleToLong(h)); }

// Mutex names take any character but the backslash.
std::wstring MutexName(const std::string& name) {
  std::wstring wide = win32::Wide(name);
  for (wchar_t& c : wide) {
    if (c == L'\\') c = L'/';
  }
  return wide;
}

// The console calls its handler on a thread of its own; the handler reaches the
// one watcher of the process through these, which live as long as the process.
struct ConsoleEvents {
  HANDLE signalled = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);  // a control event came
  HANDLE finished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);    // the watcher is gone
};

ConsoleEvents& Events() {
  static ConsoleEvents events;
  return events;
}

BOOL WINAPI OnConsoleEvent(DWORD type) {
  ::SetEvent(Events().signalled);
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) return TRUE;
  // Closing the console, log-off and shutdown end the process once the handler
  // returns: wait until the program has stopped in order (the system allows a
  // few seconds at most).
  ::WaitForSingleObject(Events().finished, 20000);
  return TRUE;
}

}  // namespace

std::unique_ptr<InstanceLock> InstanceLock::Acquire(const std::string& path, std::string* error) {
  if (error != nullptr) error->clear();
  HANDLE mutex = ::CreateMutexW(nullptr, TRUE, MutexName(path).c_str());
  if (mutex == nullptr) {
    if (error != nullptr) *error = "mutex " + path + ": error " + std::to_string(::GetLastError());
    return nullptr;
  }
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(mutex);
    return nullptr;
  }
  return std::unique_ptr<InstanceLock>(new InstanceLock(FromHandle(mutex)));
}

InstanceLock::~InstanceLock() {
  ::ReleaseMutex(ToHandle(fd_));
  ::CloseHandle(ToHandle(fd_));
}

// The mutex exists exactly as long as its owner keeps it open. Opening it only
// to look takes no ownership; the handle is closed again at once.
bool InstanceLockHeld(const std::string& path) {
  HANDLE mutex = ::OpenMutexW(SYNCHRONIZE, FALSE, MutexName(path).c_str());
  if (mutex == nullptr) return false;
  ::CloseHandle(mutex);
  return true;
}

// On Windows the guard is the mutex named after the program: "KORTERM.lock" -> "KORTERM".
std::string DefaultLockFile(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// Named mutexes without a prefix belong to the user's session already.
std::string UserLockFile(const std::string& name) { return DefaultLockFile(name); }

SignalWatcher::SignalWatcher() {
  ::ResetEvent(Events().finished);
  ::ResetEvent(Events().signalled);
  if (::SetConsoleCtrlHandler(OnConsoleEvent, TRUE)) fd_ = FromHandle(Events().signalled);
}

SignalWatcher::~SignalWatcher() {
  if (fd_ >= 0) ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  ::SetEvent(Events().finished);
}

SignalWatcher::Signal SignalWatcher::Wait(int timeout_ms) {
  if (fd_ < 0) {
    ::Sleep(static_cast<DWORD>(timeout_ms < 0 ? 0 : timeout_ms));
    return Signal::None;
  }
  const DWORD wait = timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);
  return ::WaitForSingleObject(ToHandle(fd_), wait) == WAIT_OBJECT_0 ? Signal::Terminate : Signal::None;
}

}  // namespace platform
