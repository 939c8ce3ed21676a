/*
 * Tests TSerialConnection, a pool of serial connections keyed by port number, against two
 * pseudo-terminals that stand in for devices. The fixture gives the pool a lookup from port number
 * to device path and counts each call, so a test can tell a fresh open from a reused connection.
 * Bytes enter by writing to a pty and leave through ReceiveByte, which Next polls. Sends are
 * checked by reading from the pty side. The cases cover numbers outside the range, reopening,
 * missing and held devices, timeouts, buffering, closing and destruction.
 */
#include "terminal/USerial.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>

#include "platform/SerialPty.h"

namespace {

using Steady = std::chrono::steady_clock;

// A pool whose ports 1 and 2 are pseudo-terminals; every other number maps to
// a path that does not exist, never to a real serial device.
class SerialConnectionTest : public ::testing::Test {
 protected:
  // Both ptys must open before the pool is built, because the lookup hands out their device paths;
  // a failed ASSERT here stops the test before its body runs.
  void SetUp() override {
    ASSERT_EQ(pty1.Open(), 0);
    ASSERT_EQ(pty2.Open(), 0);
    pool = std::make_unique<TSerialConnection>([this](int32_t n) {
      // Counted before any path is chosen, so lookups of missing devices are counted as well.
      ++lookups[n];
      if (n == 1) return pty1.DevicePath();
      if (n == 2) return pty2.DevicePath();
      return std::string("/nonexistent/tty") + std::to_string(n);
    });
  }

  // Writes from the terminal side, so the bytes arrive as input on the pool's device; a short
  // write fails the test because later reads expect the whole string.
  void Put(platform::PseudoTerminal& pty, const std::string& bytes) {
    size_t written = 0;
    ASSERT_EQ(pty.Write(bytes.data(), bytes.size(), &written), 0);
    ASSERT_EQ(written, bytes.size());
  }

  // The next byte from the pool, waiting up to a second for it.
  int Next(int32_t port) {
    // Busy-polls instead of sleeping: each ReceiveByte already waits about 1 ms (see the timeout
    // test), so there are many attempts within the second.
    auto start = Steady::now();
    while (Steady::now() - start < std::chrono::seconds(1)) {
      uint8_t b = 0;
      if (pool->ReceiveByte(port, b) == 0) return b;
    }
    // -1 cannot be a byte value, so it marks that nothing arrived in time.
    return -1;
  }

  platform::PseudoTerminal pty1, pty2;
  // Reading an absent key through operator[] inserts it with 0, so the tests compare counts rather
  // than check whether a key is present.
  std::map<int32_t, int> lookups;
  // Declared after the ptys and the counts so that it is destroyed before them; its lookup
  // captures this and uses both.
  std::unique_ptr<TSerialConnection> pool;
};

// Port n maps to ttyS with n minus 1, so port 3 gives /dev/ttyS2.
TEST(SerialConnection, DefaultDeviceNames) {
  EXPECT_EQ(TSerialConnection::DefaultDevice(1), "/dev/ttyS0");
  EXPECT_EQ(TSerialConnection::DefaultDevice(3), "/dev/ttyS2");
  EXPECT_EQ(TSerialConnection::DefaultDevice(20), "/dev/ttyS19");
}

// Out-of-range numbers return 0, not -1, and never reach the lookup. Port 5 is valid but unopened,
// so transfers fail there too, and ReceiveByte resets b from 7 to 0.
TEST_F(SerialConnectionTest, PortNumbersOutsideTheRangeAnswerZeroAndCreateNothing) {
  EXPECT_EQ(pool->OpenPort(0, 9600), 0);
  EXPECT_EQ(pool->OpenPort(21, 9600), 0);
  EXPECT_EQ(pool->OpenPort(-1, 9600), 0);
  EXPECT_TRUE(lookups.empty());
  uint8_t b = 7;
  for (int32_t n : {0, 21, 5}) {  // 5 is within range but never opened
    EXPECT_NE(pool->Send(n, "x"), 0) << n;
    EXPECT_NE(pool->ReceiveByte(n, b), 0) << n;
    EXPECT_EQ(b, 0) << n;
    pool->ClosePort(n);  // does nothing
  }
}

// Reopening returns the same handle without a second lookup, yet the line is set up again, so the
// bad rate shows up in LastError while the handle stays.
TEST_F(SerialConnectionTest, OpeningTwiceKeepsOneConnection) {
  int32_t h = pool->OpenPort(1, 9600);
  ASSERT_GT(h, 0);
  EXPECT_EQ(pool->OpenPort(1, 9600), h);
  EXPECT_EQ(lookups[1], 1);
  EXPECT_EQ(pool->LastError(1), 0);
  // The line is configured again on every call: an unsupported rate shows.
  EXPECT_EQ(pool->OpenPort(1, 12345), h);
  EXPECT_EQ(pool->LastError(1), platform::kErrInvalidParameter);
}

// A failed open is not kept: the second OpenPort looks the path up again, which makes the count 2.
TEST_F(SerialConnectionTest, MissingDeviceAnswersMinusOneAndFailsTransfersAtOnce) {
  EXPECT_EQ(pool->OpenPort(3, 9600), -1);
  EXPECT_NE(pool->LastError(3), 0);
  EXPECT_NE(pool->Send(3, "x"), 0);
  uint8_t b = 1;
  EXPECT_NE(pool->ReceiveByte(3, b), 0);
  EXPECT_EQ(pool->OpenPort(3, 9600), -1);
  EXPECT_EQ(lookups[3], 2);  // a failed port is tried again
}

// A forked child opens pty1's device through its own pool and holds it until the parent writes to
// the release pipe. While it holds the device, the parent's open must fail with kErrSharing.
TEST_F(SerialConnectionTest, PortHeldByAnotherProcessCannotBeOpenedUntilReleased) {
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TSerialConnection other([this](int32_t) { return pty1.DevicePath(); });
    char c = other.OpenPort(1, 9600) > 0 ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(release[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  // Blocks until the child has tried its open, so the parent's attempt always meets a held device.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_EQ(pool->OpenPort(1, 9600), -1);
  EXPECT_EQ(pool->LastError(1), platform::kErrSharing);
  ASSERT_EQ(::write(release[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_GT(pool->OpenPort(1, 9600), 0);  // tried again, and free now
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

// Output goes only to port 2's device, and each pty's input comes back only on its own port, even
// when read in the opposite order from writing.
TEST_F(SerialConnectionTest, SendsAndReceivesOnTheRightPort) {
  ASSERT_GT(pool->OpenPort(1, 9600), 0);
  ASSERT_GT(pool->OpenPort(2, 9600), 0);
  EXPECT_EQ(pool->Send(2, "\x1B\x01\x03"), 0);
  char buf[8];
  size_t got = 0;
  EXPECT_EQ(pty2.Read(buf, sizeof buf, &got, 1000), 0);
  EXPECT_EQ(std::string(buf, got), "\x1B\x01\x03");
  Put(pty1, "A");
  Put(pty2, "B");
  EXPECT_EQ(Next(2), 'B');
  EXPECT_EQ(Next(1), 'A');
}

// Each of twenty empty reads returns kErrTimeout and zeroes b, and together they must finish well
// within a second.
TEST_F(SerialConnectionTest, NothingArrivingAnswersATimeoutQuickly) {
  ASSERT_GT(pool->OpenPort(1, 9600), 0);
  uint8_t b = 9;
  auto start = Steady::now();
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(pool->ReceiveByte(1, b), platform::kErrTimeout);
    EXPECT_EQ(b, 0);
  }
  // Twenty waits of about 1 ms; generous for a busy machine.
  EXPECT_LT(Steady::now() - start, std::chrono::milliseconds(1000));
}

// Once 'x' has been received, the pty is closed, yet 'y' and 'z' still come from the pool's
// buffer. The fourth call has to go to the device and fails.
TEST_F(SerialConnectionTest, BytesArrivingTogetherAreFetchedInOneReadAndHandedOutOneByOne) {
  ASSERT_GT(pool->OpenPort(1, 9600), 0);
  Put(pty1, "xyz");
  EXPECT_EQ(Next(1), 'x');
  pty1.Close();  // the device is gone; the other two were fetched already
  uint8_t b = 0;
  EXPECT_EQ(pool->ReceiveByte(1, b), 0);
  EXPECT_EQ(b, 'y');
  EXPECT_EQ(pool->ReceiveByte(1, b), 0);
  EXPECT_EQ(b, 'z');
  EXPECT_NE(pool->ReceiveByte(1, b), 0);
}

// Input written before OpenPort is purged on open. ClosePort drops the buffered 'b', so nothing is
// left after reopening.
TEST_F(SerialConnectionTest, OpenPurgesEarlierInputAndCloseDropsTheBuffer) {
  Put(pty1, "old");
  ASSERT_GT(pool->OpenPort(1, 9600), 0);
  EXPECT_EQ(Next(1), -1);
  Put(pty1, "ab");
  EXPECT_EQ(Next(1), 'a');  // 'b' is buffered now
  pool->ClosePort(1);
  uint8_t b;
  EXPECT_EQ(pool->ReceiveByte(1, b), platform::kErrNotConnected);
  ASSERT_GT(pool->OpenPort(1, 9600), 0);  // the port object stays and reconnects
  EXPECT_EQ(Next(1), -1);
}

// Nothing reads the pty, so a megabyte cannot all be written; Send must give up with kErrTimeout
// after about one to five seconds.
TEST_F(SerialConnectionTest, SendThatCannotCompleteTimesOut) {
  ASSERT_GT(pool->OpenPort(1, 9600), 0);
  auto start = Steady::now();
  EXPECT_EQ(pool->Send(1, std::string(1 << 20, 'x')), platform::kErrTimeout);
  auto took = Steady::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::milliseconds(5000));
}

// Destroying the pool must release port 2's device, since a fresh SerialDevice can then open it.
TEST_F(SerialConnectionTest, DestroyClosesTheOpenPortsOnly) {
  ASSERT_GT(pool->OpenPort(2, 9600), 0);
  pool.reset();
  // The device is free again for a new holder.
  platform::SerialDevice dev;
  EXPECT_EQ(dev.Open(pty2.DevicePath()), 0);
}

}  // namespace
