#include "platform/Instance.h"

#include <gtest/gtest.h>

#include <csignal>

#include "tests/support/TestSupport.h"

namespace platform {
namespace {

TEST(InstanceLock, OnlyOneHolderAtATime) {
  testing_support::TempDir dir;
  std::string path = dir / "KORTERM.lock";
  auto first = InstanceLock::Acquire(path);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(InstanceLock::Acquire(path), nullptr);
  first.reset();
  EXPECT_NE(InstanceLock::Acquire(path), nullptr);
  // A lock file that cannot be created is no lock.
  EXPECT_EQ(InstanceLock::Acquire(dir / "NODIR/KORTERM.lock"), nullptr);
}

TEST(SignalWatcher, TurnsSignalsIntoEvents) {
  SignalWatcher watcher;
  EXPECT_EQ(watcher.Wait(0), SignalWatcher::Signal::None);
  std::raise(SIGHUP);
  EXPECT_EQ(watcher.Wait(5000), SignalWatcher::Signal::Hangup);
  std::raise(SIGTERM);
  EXPECT_EQ(watcher.Wait(5000), SignalWatcher::Signal::Terminate);
  std::raise(SIGINT);
  EXPECT_EQ(watcher.Wait(5000), SignalWatcher::Signal::Terminate);
  EXPECT_EQ(watcher.Wait(10), SignalWatcher::Signal::None);
}

}  // namespace
}  // namespace platform
