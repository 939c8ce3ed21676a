/*
 * Exercises SerialDevice against a fresh pseudo-terminal that the fixture opens for every test.
 * The device side opens the terminal's DevicePath, while the test plays the far end through the
 * PseudoTerminal's own Read and Write. The tests cover the error codes for paths that are no
 * serial line, exclusive holding within one process and across processes, and raw 8N1
 * configuration. They also cover byte-exact transfer both ways, purging on open, read and write
 * time-outs, a vanished peer, and LinkDevice and UnlinkDevice.
 */
#include "platform/Serial.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/SerialPty.h"
#include "tests/support/TestSupport.h"

using testing_support::TempDir;
using testing_support::WriteFile;

namespace platform {
namespace {

using Steady = std::chrono::steady_clock;

// Milliseconds passed since t on the monotonic clock, so wall-clock changes cannot distort the
// timing checks.
long long MsSince(Steady::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - t).count();
}

// Reads from the pseudo-terminal until `count` bytes came or a second passed.
std::string ReadPeer(PseudoTerminal& pty, size_t count) {
  std::string got;
  auto start = Steady::now();
  while (got.size() < count && MsSince(start) < 1000) {
    char buf[64];
    size_t n = 0;
    // Each 10 ms read adds whatever came, possibly nothing. A short result after the second lets
    // the caller's comparison show exactly which bytes arrived.
    pty.Read(buf, sizeof buf, &n, 10);
    got.append(buf, n);
  }
  return got;
}

class SerialTest : public ::testing::Test {
 protected:
  // An ASSERT in SetUp ends the test before its body runs, so no test works on an unopened
  // terminal.
  void SetUp() override { ASSERT_EQ(pty.Open(), kErrNone); }
  PseudoTerminal pty;
};

TEST_F(SerialTest, OpenFailsForWhatIsNoSerialLine) {
  TempDir dir;
  SerialDevice dev;
  // The first path names a missing file in an existing directory, and the second a missing
  // directory, which gives a different code.
  EXPECT_EQ(dev.Open(dir / "ttyMISSING"), kErrFileNotFound);
  EXPECT_EQ(dev.Open(dir / "NODIR/tty0"), kErrPathNotFound);
  WriteFile(dir / "PLAIN", "x");
  // A regular file that exists is refused as no serial line.
  EXPECT_EQ(dev.Open(dir / "PLAIN"), kErrInvalidParameter);
  EXPECT_FALSE(dev.IsOpen());
  EXPECT_EQ(dev.Handle(), -1);
  char b;
  // Preset to 1 so the check below proves that a failed Read still clears the count.
  size_t got = 1;
  EXPECT_EQ(dev.Write("x", 1, 1000), kErrNotConnected);
  EXPECT_EQ(dev.Read(&b, 1, &got, 1), kErrNotConnected);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(dev.Configure(9600), kErrNotConnected);
}

TEST_F(SerialTest, SecondHolderInTheSameProcessIsRefusedUntilTheFirstCloses) {
  SerialDevice first, second;
  ASSERT_EQ(first.Open(pty.DevicePath()), kErrNone);
  // The second object sees the line as held even though both live in this process.
  EXPECT_EQ(second.Open(pty.DevicePath()), kErrSharing);
  EXPECT_FALSE(second.IsOpen());
  // Once the first holder closes, the hold is gone and the second open succeeds.
  first.Close();
  EXPECT_EQ(second.Open(pty.DevicePath()), kErrNone);
}

TEST_F(SerialTest, SecondHolderInAnotherProcessIsRefused) {
  SerialDevice dev;
  ASSERT_EQ(dev.Open(pty.DevicePath()), kErrNone);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child reports by exit code alone. _exit skips the inherited test framework's exit handlers
  // and stdio flushing.
  if (child == 0) {
    SerialDevice other;
    ::_exit(other.Open(pty.DevicePath()) == kErrSharing ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(SerialTest, ConfiguresRaw8N1WithoutFlowControl) {
  SerialDevice dev;
  ASSERT_EQ(dev.Open(pty.DevicePath()), kErrNone);
  // Cooked settings that the configuration must undo.
  struct termios tio;
  ASSERT_EQ(::tcgetattr(dev.Handle(), &tio), 0);
  // Cooked flags are switched on first, so the checks below prove that Configure clears them
  // rather than finding them already clear.
  tio.c_lflag |= ICANON | ECHO;
  tio.c_iflag |= IXON | ICRNL;
  tio.c_cflag |= PARENB | CSTOPB | CRTSCTS;
  ASSERT_EQ(::tcsetattr(dev.Handle(), TCSANOW, &tio), 0);

  // 12345 is no rate that Configure accepts, and the refusal must come before the valid call.
  EXPECT_EQ(dev.Configure(12345), kErrInvalidParameter);
  ASSERT_EQ(dev.Configure(9600), kErrNone);
  ASSERT_EQ(::tcgetattr(dev.Handle(), &tio), 0);
  EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B9600));
  EXPECT_EQ(::cfgetispeed(&tio), static_cast<speed_t>(B9600));
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL), 0u);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
}

TEST_F(SerialTest, TransfersEveryByteValueUnchanged) {
  SerialDevice dev;
  ASSERT_EQ(dev.Open(pty.DevicePath()), kErrNone);
  ASSERT_EQ(dev.Configure(9600), kErrNone);
  std::string all;
  // All 256 byte values. A cooked line would map carriage return (ICRNL) or swallow the start and
  // stop characters (IXON), so any leftover processing shows up as a mismatch.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  ASSERT_EQ(dev.Write(all.data(), all.size(), 1000), kErrNone);
  EXPECT_EQ(ReadPeer(pty, all.size()), all);

  size_t written = 0;
  // The reverse direction is written by the peer and read by the device in 1 ms slices with a
  // 300-byte buffer, capped at one second.
  ASSERT_EQ(pty.Write(all.data(), all.size(), &written), kErrNone);
  ASSERT_EQ(written, all.size());
  std::string got;
  auto start = Steady::now();
  while (got.size() < all.size() && MsSince(start) < 1000) {
    char buf[300];
    size_t n = 0;
    dev.Read(buf, sizeof buf, &n, 1);
    got.append(buf, n);
  }
  EXPECT_EQ(got, all);
}

TEST_F(SerialTest, OpenPurgesWhatArrivedBefore) {
  size_t written = 0;
  // These three bytes wait in the line before the device exists. The time-out below shows that
  // Open threw them away.
  ASSERT_EQ(pty.Write("old", 3, &written), kErrNone);
  SerialDevice dev;
  ASSERT_EQ(dev.Open(pty.DevicePath()), kErrNone);
  char buf[8];
  size_t got = 0;
  EXPECT_EQ(dev.Read(buf, sizeof buf, &got, 1), kErrTimeout);
  EXPECT_EQ(got, 0u);
}

TEST_F(SerialTest, ReadWithNothingArrivingGivesUpAfterAboutAMillisecond) {
  SerialDevice dev;
  ASSERT_EQ(dev.Open(pty.DevicePath()), kErrNone);
  ASSERT_EQ(dev.Configure(9600), kErrNone);
  char buf[8];
  // Preset to 7 to prove that a timed-out Read reports zero bytes.
  size_t got = 7;
  auto start = Steady::now();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(dev.Read(buf, sizeof buf, &got, 1), kErrTimeout);
  EXPECT_EQ(got, 0u);
  EXPECT_LT(MsSince(start), 500);  // ten waits of about 1 ms; generous for busy machines
}

TEST_F(SerialTest, WriteThatCannotCompleteTimesOutAndIsDiscarded) {
  SerialDevice dev;
  ASSERT_EQ(dev.Open(pty.DevicePath()), kErrNone);
  ASSERT_EQ(dev.Configure(9600), kErrNone);
  // Nobody reads the other side, so the line's buffers fill up.
  std::string big(1 << 20, 'x');
  auto start = Steady::now();
  // One MiB (1048576 bytes) is more than the unread pseudo-terminal can buffer. The 300 ms limit
  // is checked with slack below, at 250 ms or more and under 5 s.
  EXPECT_EQ(dev.Write(big.data(), big.size(), 300), kErrTimeout);
  EXPECT_GE(MsSince(start), 250);
  EXPECT_LT(MsSince(start), 5000);
  // The pending output was discarded: a short write goes through again.
  EXPECT_EQ(dev.Write("ok", 2, 1000), kErrNone);
}

TEST_F(SerialTest, VanishedPeerIsReportedAtOnce) {
  SerialDevice dev;
  ASSERT_EQ(dev.Open(pty.DevicePath()), kErrNone);
  ASSERT_EQ(dev.Configure(9600), kErrNone);
  // Closing the terminal's own side leaves the device's descriptor facing a peer that is gone.
  pty.Close();
  char buf[8];
  size_t got = 0;
  // The read fails with an I/O error instead of waiting out its 1 ms time-out.
  EXPECT_EQ(dev.Read(buf, sizeof buf, &got, 1), kErrIoDevice);
  EXPECT_NE(dev.Write("x", 1, 1000), kErrNone);
  // Closing still succeeds on a line whose peer has vanished.
  EXPECT_EQ(dev.Close(), kErrNone);
}

TEST(SerialLink, LinksReplacesAndRemovesOnlyLinks) {
  TempDir dir;
  PseudoTerminal pty;
  ASSERT_EQ(pty.Open(), kErrNone);
  ASSERT_EQ(LinkDevice(pty.DevicePath(), dir / "ttyMCR"), kErrNone);
  ASSERT_EQ(LinkDevice(pty.DevicePath(), dir / "ttyMCR"), kErrNone);  // a stale link is replaced
  SerialDevice dev;
  // The device opens through the link as it would through the terminal's own path.
  EXPECT_EQ(dev.Open(dir / "ttyMCR"), kErrNone);
  EXPECT_EQ(UnlinkDevice(dir / "ttyMCR"), kErrNone);
  EXPECT_FALSE(testing_support::Exists(dir / "ttyMCR"));

  WriteFile(dir / "PLAIN", "keep");
  // LinkDevice replaces only links: a regular file at the name is refused and left alone.
  EXPECT_EQ(LinkDevice(pty.DevicePath(), dir / "PLAIN"), kErrAlreadyExists);
  // UnlinkDevice refuses a regular file as well, and the content check below confirms it was
  // untouched.
  EXPECT_NE(UnlinkDevice(dir / "PLAIN"), kErrNone);
  EXPECT_EQ(testing_support::ReadFile(dir / "PLAIN"), "keep");
}

}  // namespace
}  // namespace platform
