/*
 * Keeps one process-wide fault source in an atomic pointer: CheckFileFault asks it,
 * ScopedFileFaults swaps it in and restores the previous one, and FaultyFiles answers with its
 * first rule that fires.
 */
#include "platform/FileFaults.h"

#include <algorithm>
#include <atomic>

namespace platform {
namespace {

// The one installed source; null in the programs.
std::atomic<FileFaults*> g_faults{nullptr};

}  // namespace

int CheckFileFault(FileCall call, const std::string& path, size_t* length) {
  FileFaults* faults = g_faults.load();
  if (faults == nullptr) return 0;
  size_t ignored = 0;
  // A null length is replaced by a local so a source may always write through it.
  return faults->Check(call, path, length != nullptr ? length : &ignored);
}

ScopedFileFaults::ScopedFileFaults(FileFaults& faults) : previous_(g_faults.exchange(&faults)) {}

ScopedFileFaults::~ScopedFileFaults() { g_faults.store(previous_); }

void FaultyFiles::Add(Rule rule) {
  std::lock_guard<std::mutex> lock(mutex_);
  rules_.push_back(State{std::move(rule), 0});
}

int FaultyFiles::Failed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_;
}

int FaultyFiles::Check(FileCall call, const std::string& path, size_t* length) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (State& s : rules_) {
    if (s.rule.call != call || path.find(s.rule.path_part) == std::string::npos) continue;
    // Rules are tried in the order added; every match counts as seen, so nth 2 fails only the
    // second matching call and lets the others reach later rules.
    ++s.seen;
    if (s.rule.nth != 0 && s.seen != s.rule.nth) continue;
    ++failed_;
    // Asked for 100 bytes under keep 10, the write reports 10.
    if (call == FileCall::kWrite) *length = std::min(*length, s.rule.keep);
    return s.rule.code;
  }
  return 0;
}

}  // namespace platform
