// Win32 backend of platform/Console.h. Windows sends no signal for a broken pipe:
// the write fails, and the output counts as closed from then on.
#include "platform/Console.h"

#include <windows.h>

#include <mutex>

namespace platform {

void IgnoreBrokenPipe() {}

namespace {

constexpr char kDroppedNotice[] =
    "Standard output is not being read: log lines are dropped from it (the log file has them all)\n";

struct StdoutState {
  std::mutex mutex;
  bool closed = false;
  bool told = false;
};

StdoutState& State() {
  static StdoutState state;
  return state;
}

}  // namespace

// A console or file takes the line at once. A pipe whose reader has stopped can
// hold the writer until its buffer drains: Windows has no non-blocking write on
// an anonymous pipe that the parent shares.
void EchoToStdout(const std::string& text) {
  StdoutState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.closed || text.empty()) return;
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) {
    state.closed = true;
    return;
  }
  DWORD written = 0;
  if (::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
      written == text.size()) {
    return;
  }
  const DWORD err = ::GetLastError();
  if (err == ERROR_BROKEN_PIPE || err == ERROR_NO_DATA || err == ERROR_INVALID_HANDLE) {
    state.closed = true;
    return;
  }
  if (!state.told) {
    state.told = true;
    HANDLE errout = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD n = 0;
    if (errout != nullptr && errout != INVALID_HANDLE_VALUE) {
      ::WriteFile(errout, kDroppedNotice, sizeof kDroppedNotice - 1, &n, nullptr);
    }
  }
}

}  // namespace platform
