// The single-instance guard and the process's termination signals.
#pragma once

#include <memory>
#include <string>

namespace platform {

// An exclusive lock on a lock file, released by the destructor or by the OS when
// the process dies.
class InstanceLock {
 public:
  // nullptr when another process holds the lock (`error` left empty) or when the
  // lock file can be neither opened nor created (`error` says why). A lock file
  // that exists but cannot be written still serves.
  static std::unique_ptr<InstanceLock> Acquire(const std::string& path, std::string* error = nullptr);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_;
};

// True while some process holds the lock on `path` (a running instance).
// Looks only: it takes no lock, so it never keeps an instance from starting.
bool InstanceLockHeld(const std::string& path);

// /run/lock/<name> where that directory is writable, else in the temporary directory.
std::string DefaultLockFile(const std::string& name);
// <name> in the user's runtime directory (XDG_RUNTIME_DIR), else DefaultLockFile.
std::string UserLockFile(const std::string& name);

// SIGTERM, SIGINT and SIGHUP as events to wait for instead of asynchronous handlers.
// Construct it before any thread starts: the signals are blocked in the calling
// thread, and threads started later inherit that, so only Wait sees them.
class SignalWatcher {
 public:
  enum class Signal { None, Terminate, Hangup };

  SignalWatcher();
  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

  // Waits up to `timeout_ms` for a signal; None when none came. SIGTERM and SIGINT
  // both answer Terminate.
  Signal Wait(int timeout_ms);
  // A descriptor that becomes readable when a signal is pending (for event loops).
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace platform
