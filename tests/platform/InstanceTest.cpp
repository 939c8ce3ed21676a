/*
 * Tests the single-instance lock, the per-user lock path and the signal watcher. Acquire returns
 * null both when another holder has the lock and when the lock file cannot be opened or created.
 * The optional error string tells the two apart: it stays empty for a held lock and names the path
 * for a failure. The watcher turns SIGHUP into Hangup and both SIGTERM and SIGINT into Terminate.
 */
#include "platform/Instance.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "tests/support/TestSupport.h"

namespace platform {
namespace {

TEST(InstanceLock, OnlyOneHolderAtATime) {
  testing_support::TempDir dir;
  std::string path = dir / "KORTERM.lock";
  // Releasing the first holder by reset frees the lock, so a new Acquire succeeds.
  auto first = InstanceLock::Acquire(path);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(InstanceLock::Acquire(path), nullptr);
  first.reset();
  EXPECT_NE(InstanceLock::Acquire(path), nullptr);
}

#ifndef _WIN32
// Lock files and their permissions exist on POSIX only (Windows: a named mutex).
TEST(InstanceLock, TellsAHeldLockFromOneThatCannotBeOpened) {
  testing_support::TempDir dir;
  // The preset text shows that Acquire clears the error string on success and on a held lock.
  std::string error = "stale";
  // The file stays after a run; left read-only by another account it still serves.
  const std::string ro = dir / "RO.lock";
  testing_support::WriteFile(ro, "");
  ASSERT_EQ(::chmod(ro.c_str(), 0444), 0);
  auto held = InstanceLock::Acquire(ro, &error);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(error, "");
  EXPECT_EQ(InstanceLock::Acquire(ro, &error), nullptr);
  EXPECT_EQ(error, "") << "held by another instance";

  // Neither to open nor to create: an error with its reason.
  const std::string ro_dir = dir / "RODIR";
  ASSERT_EQ(::mkdir(ro_dir.c_str(), 0555), 0);
  // One path has no parent directory and the other lies in a read-only directory, so the file can
  // be neither opened nor created.
  for (const std::string& path : {dir / "NODIR/KORTERM.lock", ro_dir + "/KORTERM.lock"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(InstanceLock::Acquire(path, &error), nullptr);
    EXPECT_NE(error.find(path), std::string::npos) << error;
  }
}

TEST(InstanceLock, UserLockLiesInTheRuntimeDirectory) {
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = old != nullptr ? old : "";
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  EXPECT_EQ(UserLockFile("KORTERM.lock"), "/run/user/1000/KORTERM.lock");
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(UserLockFile("KORTERM.lock"), DefaultLockFile("KORTERM.lock"));
  if (old != nullptr) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}
#endif

#ifndef _WIN32
TEST(SignalWatcher, TurnsSignalsIntoEvents) {
  SignalWatcher watcher;
  // Wait(0) returns at once with None when nothing is pending, and the last Wait(10) shows that
  // each signal is delivered only once.
  EXPECT_EQ(watcher.Wait(0), SignalWatcher::Signal::None);
  std::raise(SIGHUP);
  EXPECT_EQ(watcher.Wait(5000), SignalWatcher::Signal::Hangup);
  std::raise(SIGTERM);
  EXPECT_EQ(watcher.Wait(5000), SignalWatcher::Signal::Terminate);
  std::raise(SIGINT);
  EXPECT_EQ(watcher.Wait(5000), SignalWatcher::Signal::Terminate);
  EXPECT_EQ(watcher.Wait(10), SignalWatcher::Signal::None);
}
#endif

}  // namespace
}  // namespace platform
