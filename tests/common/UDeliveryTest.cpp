// Deliveries settle: a snapshot of every entry, compared across the settling time.
#include "common/UDelivery.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/File.h"
#include "tests/support/TestSupport.h"

using testing_support::SetFileTime;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

TEST(DeliverySnapshot, ChangesWithEveryEntryBelowTheDelivery) {
  TempDir dir;
  TempDir outside;
  const std::string neu = dir / "STAMM.NEU";
  // A delivery that does not exist gives an empty snapshot.
  EXPECT_EQ(DeliverySnapshot(neu), "");
  platform::CreateDirs(neu + "/SUB");
  WriteFile(neu + "/SUB/MINI01.DAT", "1234");
  SetFileTime(neu + "/SUB/MINI01.DAT", 1700000000);
  // The link points outside the delivery, and the second case uses it to show that entries behind
  // a link do not enter the snapshot.
  ASSERT_EQ(::symlink(outside.Path().c_str(), (neu + "/LINK").c_str()), 0);
  struct Case {
    const char* what;
    std::function<void()> change;  // empty: nothing changes
    bool differs;
  } cases[] = {
      {"nothing", nullptr, false},
      {"a file behind a link", [&] { WriteFile(outside / "X", "x"); }, false},
      {"size below", [&] { WriteFile(neu + "/SUB/MINI01.DAT", "12345"); }, true},
      {"time only", [&] { SetFileTime(neu + "/SUB/MINI01.DAT", 1700000001); }, true},
      {"new entry below", [&] { WriteFile(neu + "/SUB/ZPLN0101.DAT", ""); }, true},
  };
  // Each case takes its own before-snapshot, so earlier cases' changes do not leak into the
  // comparison.
  for (const Case& c : cases) {
    const std::string before = DeliverySnapshot(neu);
    if (c.change) c.change();
    EXPECT_EQ(DeliverySnapshot(neu) != before, c.differs) << c.what;
  }
}

TEST(SettleWatch, SettlesAfterTheTimeWithoutChangeAndSaysOnceThatItWaits) {
  using State = TSettleWatch::State;
  TempDir dir;
  const std::string neu = dir / "TEMPORIX.NEU";
  TSettleWatch watch;
  const uint32_t t0 = 0xFFFFFE00u;  // the tick counter wraps on the way
  EXPECT_EQ(watch.Check(neu, t0, 1500), State::Missing);
  WriteFile(neu, "[Installation]\r\n");
  // The first sight of the file starts the settling clock. The result stays Waiting until 1500
  // ticks pass without a change.
  EXPECT_EQ(watch.Check(neu, t0, 1500), State::Waiting);
  EXPECT_FALSE(watch.TakeWaitNotice());  // appeared whole so far: nothing to say
  EXPECT_EQ(watch.Check(neu, t0 + 1000, 1500), State::Waiting);
  WriteFile(neu, "[Installation]\r\nAuswOffset=0\r\n");  // a second piece
  // The change seen at t0+1400 restarts the clock. At t0+2800 only 1400 ticks have passed, and at
  // t0+2900 the 1500 are reached.
  EXPECT_EQ(watch.Check(neu, t0 + 1400, 1500), State::Waiting);
  // A change after the first sight makes the wait worth announcing, and taking the notice clears
  // it.
  EXPECT_TRUE(watch.TakeWaitNotice());
  EXPECT_EQ(watch.Check(neu, t0 + 2800, 1500), State::Waiting);
  EXPECT_EQ(watch.Check(neu, t0 + 2900, 1500), State::Settled);
  EXPECT_EQ(watch.Check(neu, t0 + 3400, 1500), State::Settled);
  EXPECT_FALSE(watch.TakeWaitNotice());  // once per delivery

  // Taken away, then delivered again: a new delivery.
  ASSERT_EQ(platform::DeleteFile(neu), 0);
  // Once the file is gone the state is Missing, and its next appearance starts a fresh delivery
  // with its own notice.
  EXPECT_EQ(watch.Check(neu, t0 + 3500, 1500), State::Missing);
  WriteFile(neu, "x");
  EXPECT_EQ(watch.Check(neu, t0 + 3600, 1500), State::Waiting);
  WriteFile(neu, "xy");
  EXPECT_EQ(watch.Check(neu, t0 + 4100, 1500), State::Waiting);
  EXPECT_TRUE(watch.TakeWaitNotice());
  // With a settling time of 0 the file, unchanged since the last check, settles at once.
  EXPECT_EQ(watch.Check(neu, t0 + 4100, 0), State::Settled);  // no settling time
}

}  // namespace
