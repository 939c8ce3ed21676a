/*
 * Tests TLogFile against a fake clock set to 17:05:09 on 3 March 2026. Each line gets the prefix
 * with its first %d replaced by the stamp, control characters become blanks, and the line ends in
 * CR LF in the file; the echo goes to standard output in UTF-8. A pair repeated within a minute is
 * summarised as one "Skipped n Messages" line followed by the last repeat. Size limits cut the log
 * to its tail of whole lines, and a failing write or cut loses a line but never leaves part of
 * one.
 */
#include "log/CLogFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/UTexts.h"
#include "platform/FakeClock.h"
#include "platform/FileFaults.h"
#include "tests/support/TestSupport.h"

using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// On an invalid date the test is marked failed and 0 is returned.
TDateTime At(int y, int mo, int d, int h, int mi, int s) {
  TDateTime t = 0;
  EXPECT_TRUE(TryEncodeDateTime({y, mo, d, h, mi, s, 0}, &t));
  return t;
}

// Text after the last CR LF fails the test, so each check of Written also proves the final line
// was terminated.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t p = text.find("\r\n", start);
    if (p == std::string::npos) break;
    lines.push_back(text.substr(start, p - start));
    start = p + 2;
  }
  EXPECT_EQ(start, text.size()) << "text after the last line end";
  return lines;
}

class LogFileTest : public ::testing::Test {
 protected:
  // The log starts with echo off, so standard output stays quiet unless a test turns it on.
  LogFileTest() : clock_(At(2026, 3, 3, 17, 5, 9)), log_(dir_ / "KORTERM3.LOG", "%d;", clock_) {
    log_.SetEcho(false);
  }
  std::vector<std::string> Written() { return Lines(ReadFile(dir_ / "KORTERM3.LOG")); }
  // The fake clock counts milliseconds, so s seconds becomes s * 1000.
  void Seconds(int s) { clock_.Advance(static_cast<uint32_t>(s) * 1000u); }

  TempDir dir_;
  platform::FakeClock clock_;
  TLogFile log_;
};

TEST_F(LogFileTest, WritesStampedLinesWithBlanksForControlCharacters) {
  log_.Log("MCR-Server beendet");
  // The tab and the line feed each become one blank.
  log_.Log("a\tb\nc");
  log_.Log(texts::kOldMiniDeleted);
  EXPECT_EQ(ReadFile(dir_ / "KORTERM3.LOG"),
            "03.03.2026 17:05:09;MCR-Server beendet\r\n"
            "03.03.2026 17:05:09;a b c\r\n"
            "03.03.2026 17:05:09;Alter Ministamm gel\xF6scht\r\n");
}

TEST_F(LogFileTest, EchoesEveryLineToStandardOutputInUtf8) {
  log_.SetEcho(true);
  testing::internal::CaptureStdout();
  log_.Log(texts::kOldMiniDeleted);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "03.03.2026 17:05:09;Alter Ministamm gel\xC3\xB6scht\n");
  EXPECT_EQ(ReadFile(dir_ / "KORTERM3.LOG"), "03.03.2026 17:05:09;Alter Ministamm gel\xF6scht\r\n");
}

TEST_F(LogFileTest, PrefixTakesTheStampAtItsFirstPlaceholder) {
  // Only the first %d is replaced and the second stays literal; a prefix with no placeholder is
  // written as given.
  TLogFile log(dir_ / "P.LOG", "[%d] %d:", clock_);
  log.SetEcho(false);
  log.Log("x");
  TLogFile plain(dir_ / "Q.LOG", "no stamp ", clock_);
  plain.SetEcho(false);
  plain.Log("y");
  EXPECT_EQ(ReadFile(dir_ / "P.LOG"), "[03.03.2026 17:05:09] %d:x\r\n");
  EXPECT_EQ(ReadFile(dir_ / "Q.LOG"), "no stamp y\r\n");
}

TEST_F(LogFileTest, RepeatedPairWithinAMinuteIsSummarised) {
  // CR splits each message into the lines A and B. Arrivals come at 17:05:09, 11, ... up to 27.
  // The first is written, and the nine repeats are held. When "single" ends the run, eight repeats
  // are counted in the Skipped line and the last is written, both stamped 17:05:27.
  for (int i = 0; i < 10; ++i) {
    log_.Log("A\rB");
    Seconds(2);
  }
  log_.Log("single");
  EXPECT_EQ(Written(), (std::vector<std::string>{
                           "03.03.2026 17:05:09;A",
                           "03.03.2026 17:05:09;B",
                           "03.03.2026 17:05:27; .... Skipped 8 Messages",
                           "03.03.2026 17:05:27;A",
                           "03.03.2026 17:05:27;B",
                           "03.03.2026 17:05:29;single",
                       }));
}

// With a single repeat no Skipped line is written: the repeat appears with its own stamp,
// 17:05:10.
TEST_F(LogFileTest, OneRepeatIsWrittenWithoutSkippedLine) {
  log_.LogPair("A", "B");
  Seconds(1);
  log_.LogPair("A", "B");
  Seconds(1);
  log_.LogPair("C", "D");
  EXPECT_EQ(Written(), (std::vector<std::string>{
                           "03.03.2026 17:05:09;A",
                           "03.03.2026 17:05:09;B",
                           "03.03.2026 17:05:10;A",
                           "03.03.2026 17:05:10;B",
                           "03.03.2026 17:05:11;C",
                           "03.03.2026 17:05:11;D",
                       }));
}

// Sixty seconds apart, each arrival falls in a new minute and is written in full.
TEST_F(LogFileTest, PairArrivingOnceAMinuteIsAlwaysWritten) {
  for (int i = 0; i < 3; ++i) {
    log_.Log("A\rB");
    Seconds(60);
  }
  EXPECT_EQ(Written(), (std::vector<std::string>{
                           "03.03.2026 17:05:09;A", "03.03.2026 17:05:09;B",
                           "03.03.2026 17:06:09;A", "03.03.2026 17:06:09;B",
                           "03.03.2026 17:07:09;A", "03.03.2026 17:07:09;B",
                       }));
}

// Arrivals at 50, 53, 56 and 59 seconds give three repeats: two are counted and the one at 59 is
// written. Only the first two CR-separated parts ever reach the file, since "dropped" appears in
// no line.
TEST_F(LogFileTest, RunIntoANewMinuteFlushesThePendingRepeatsFirst) {
  clock_.SetNow(At(2026, 3, 3, 17, 5, 50));
  for (int i = 0; i < 4; ++i) {
    log_.Log("A\rB\rdropped");
    Seconds(3);
  }
  // 17:06:02 is a new minute: the pending arrivals are written, then this one.
  log_.Log("A\rB");
  EXPECT_EQ(Written(), (std::vector<std::string>{
                           "03.03.2026 17:05:50;A",
                           "03.03.2026 17:05:50;B",
                           "03.03.2026 17:05:59; .... Skipped 2 Messages",
                           "03.03.2026 17:05:59;A",
                           "03.03.2026 17:05:59;B",
                           "03.03.2026 17:06:02;A",
                           "03.03.2026 17:06:02;B",
                       }));
}

// After the file is removed, the next line goes to a new file that holds only that line.
TEST_F(LogFileTest, DeletedLogIsCreatedAnew) {
  log_.Log("one");
  ASSERT_EQ(::unlink((dir_ / "KORTERM3.LOG").c_str()), 0);
  log_.Log("two");
  EXPECT_EQ(Written(), std::vector<std::string>{"03.03.2026 17:05:09;two"});
}

// A missing directory is not created, a read-only directory gets no file, and an empty name
// neither writes nor throws, even when SetLimits is called on it.
TEST_F(LogFileTest, UnwritablePlacesLoseTheLineSilently) {
  TLogFile missing(dir_ / "NODIR/KORTERM1.LOG", "%d;", clock_);
  missing.SetEcho(false);
  missing.Log("lost");
  EXPECT_FALSE(Exists(dir_ / "NODIR"));

  ASSERT_EQ(::mkdir((dir_ / "RO").c_str(), 0555), 0);
  TLogFile readonly(dir_ / "RO/KORTERM1.LOG", "%d;", clock_);
  readonly.SetEcho(false);
  readonly.Log("lost");
  EXPECT_FALSE(Exists(dir_ / "RO/KORTERM1.LOG"));

  TLogFile unnamed("", "%d;", clock_);
  unnamed.SetEcho(false);
  unnamed.Log("lost");
  unnamed.SetLimits(10, 5);
}

TEST_F(LogFileTest, CutKeepsTheTailFromTheFirstWholeLine) {
  // 5 242 881 bytes of 100-byte lines (the last one a byte longer).
  std::string line(98, 'x');
  std::string content;
  // Lines are exactly 100 bytes: the index and x's cut to 98 characters, then CR LF, added while
  // another would still fit in 5242880 bytes. A final line of y's brings the file to 5242881
  // bytes, one over the limit.
  for (int i = 0; content.size() + 100 <= 5242880; ++i) {
    std::string l = std::to_string(i) + line;
    content += l.substr(0, 98) + "\r\n";
  }
  content += std::string(5242881 - content.size() - 2, 'y') + "\r\n";
  ASSERT_EQ(content.size(), 5242881u);
  WriteFile(dir_ / "KORTERM3.LOG", content);

  // Because the file is already over the maximum, setting the limits cuts at once. The kept tail
  // is the last 3145728 bytes minus everything up to the first LF, so the log starts on a whole
  // line and no .old file remains.
  log_.SetLimits(5242880, 3145728);
  std::string after = ReadFile(dir_ / "KORTERM3.LOG");
  EXPECT_FALSE(Exists(dir_ / "KORTERM3.old"));
  // The tail of 3 145 728 bytes less the broken first line.
  std::string tail = content.substr(content.size() - 3145728);
  size_t lf = tail.find('\n');
  EXPECT_EQ(after, tail.substr(lf + 1));
  EXPECT_LT(after.size(), 3145728u);

  // Under the limit nothing is cut; the next line is appended.
  log_.Log("after cut");
  std::string now = ReadFile(dir_ / "KORTERM3.LOG");
  EXPECT_EQ(now, tail.substr(lf + 1) + "03.03.2026 17:05:09;after cut\r\n");
}

// Each line here takes 28 bytes, so the 100-byte limit is passed repeatedly. Cuts keep the file
// within one line of the limit, and the latest line always survives.
TEST_F(LogFileTest, CutRunsBeforeTheNextLineOnceTheLimitIsPassed) {
  log_.SetLimits(100, 50);
  for (int i = 0; i < 10; ++i) log_.Log("line " + std::to_string(i));
  std::string text = ReadFile(dir_ / "KORTERM3.LOG");
  EXPECT_LE(text.size(), 100u + 32u);
  std::vector<std::string> lines = Lines(text);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "03.03.2026 17:05:09;line 9");
  EXPECT_FALSE(Exists(dir_ / "KORTERM3.old"));
}

TEST_F(LogFileTest, LimitsThatMakeNoSenseNeverCut) {
  std::string big(5000, 'z');
  WriteFile(dir_ / "KORTERM3.LOG", big);
  // A keep size at or above the maximum, zero or negative, turns cutting off, which MaxSize
  // reports as 0.
  for (auto [max, keep] : {std::pair{100, 100}, {100, 200}, {100, 0}, {100, -5}}) {
    log_.SetLimits(max, keep);
    EXPECT_EQ(log_.MaxSize(), 0);
  }
  log_.Log("kept");
  EXPECT_EQ(ReadFile(dir_ / "KORTERM3.LOG"), big + "03.03.2026 17:05:09;kept\r\n");
}

TEST_F(LogFileTest, FailedCutLeavesTheLogWhole) {
  std::string big;
  for (int i = 0; i < 100; ++i) big += "line " + std::to_string(i) + "\r\n";
  WriteFile(dir_ / "KORTERM3.LOG", big);
  // The ".old" name is taken by a directory: the tail cannot be built.
  ASSERT_EQ(::mkdir((dir_ / "KORTERM3.old").c_str(), 0755), 0);
  log_.SetLimits(200, 100);
  EXPECT_EQ(ReadFile(dir_ / "KORTERM3.LOG"), big);
  log_.Log("still here");
  EXPECT_EQ(ReadFile(dir_ / "KORTERM3.LOG"), big + "03.03.2026 17:05:09;still here\r\n");
}

// A failing disk loses lines, never leaves a part of one: a failed write is
// taken back, a failed cut leaves the log as it was.
TEST_F(LogFileTest, FaultsNeverLeaveAPartOfALine) {
  using platform::FileCall;
  // Each rule names the failing file call, a name suffix and the error it returns; the cases cover
  // writes to the log and the create, write, sync and rename of the .old tail.
  struct Case {
    const char* what;
    platform::FaultyFiles::Rule rule;
    bool cut;  // the fault hits the cut: the log stays whole and takes the line
  } cases[] = {
      {"disk full", {FileCall::kWrite, ".LOG", platform::kErrDiskFull}, false},
      {"short write", {FileCall::kWrite, ".LOG", platform::kErrDiskFull, 1, 15}, false},
      {"device error after the stamp", {FileCall::kWrite, ".LOG", platform::kErrIoDevice, 1, 20},
       false},
      {"tail cannot be created", {FileCall::kCreate, ".old", platform::kErrAccessDenied, 0}, true},
      {"tail written short", {FileCall::kWrite, ".old", platform::kErrDiskFull, 0, 100}, true},
      {"tail not synced", {FileCall::kSync, ".old", platform::kErrIoDevice, 0}, true},
      {"tail not renamed", {FileCall::kRename, ".old", platform::kErrAccessDenied, 0}, true},
  };
  std::string old;
  for (int i = 0; i < 20; ++i) old += "03.03.2026 17:05:09;old " + std::to_string(i) + "\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir_ / "KORTERM3.LOG", old);
    TLogFile log(dir_ / "KORTERM3.LOG", "%d;", clock_);
    log.SetEcho(false);
    platform::FaultyFiles faults;
    faults.Add(c.rule);
    {
      platform::ScopedFileFaults injected(faults);
      // A maximum one byte below the current size makes the next Log start a cut.
      if (c.cut) log.SetLimits(static_cast<int32_t>(old.size()) - 1, 300);
      log.Log("during");
    }
    EXPECT_GE(faults.Failed(), 1);
    // A failed write loses "during" entirely, while a failed cut leaves the old text whole and
    // still appends "during".
    EXPECT_EQ(ReadFile(dir_ / "KORTERM3.LOG"),
              old + (c.cut ? "03.03.2026 17:05:09;during\r\n" : ""));
    // Once the faults are lifted the next line is written whole, and every line begins with a full
    // stamp, so no fragment was left.
    log.Log("after");
    const std::vector<std::string> lines = Written();
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) EXPECT_EQ(line.substr(0, 20), "03.03.2026 17:05:09;");
    EXPECT_EQ(lines.back(), "03.03.2026 17:05:09;after");
    // Removing any .old left behind lets the next case start without it.
    std::remove((dir_ / "KORTERM3.old").c_str());
  }
}

}  // namespace
