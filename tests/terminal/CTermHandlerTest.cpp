/*
 * Drives TTermMCRHandler against emulated card readers behind in-memory serial lines. SharedLine
 * feeds each sent frame to a mcrsim Emulator, queues its reply bytes for ReceiveByte, and records
 * each request with the moment it was sent. The tests then judge the polling by which requests
 * reached which address, with which answer, and how far apart. Each test builds a handler from a
 * delivery watch and a line, adds readers as term index, port and address, and sets its receivers
 * before Start. WaitUntil then polls for the expected outcome. The control-thread tests use real
 * temporary directories to check how leftovers, deliveries and settings reports are handled at
 * each turn.
 */
#include "terminal/CTermHandler.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/UErrors.h"
#include "common/UHelpers.h"
#include "platform/File.h"
#include "tests/support/TestSupport.h"
#include "tools/mcr-sim/SimEmulator.h"

namespace {

using Steady = std::chrono::steady_clock;
using testing::ElementsAre;

// Emulated readers behind an in-memory line that the polling thread and the
// test may use at once. Every request is kept with the moment it was sent.
class SharedLine : public TSerialLine {
 public:
  // One request as the emulator saw it, stamped on the steady clock when Send handed it over.
  struct Sent {
    mcrsim::Request request;
    Steady::time_point at;
  };

  explicit SharedLine(const std::vector<uint8_t>& addresses) : emulator_(addresses) {}

  // The receiver is reset before each frame, so a frame is parsed on its own. The emulator's reply
  // bytes join the pending queue, and every request it parsed is recorded with the current time.
  int32_t Send(int32_t, const std::string& Data) override {
    std::lock_guard<std::mutex> hold(mutex_);
    emulator_.ResetReceiver();
    emulator_.Feed(Data);
    const std::string out = emulator_.TakeOutput();
    pending_.insert(pending_.end(), out.begin(), out.end());
    for (auto& q : emulator_.TakeRequests()) sent_.push_back({q, Steady::now()});
    return 0;
  }
  // Hands out one queued byte at a time. An empty queue answers at once with kErrTimeout instead
  // of waiting.
  int32_t ReceiveByte(int32_t, uint8_t& B) override {
    std::lock_guard<std::mutex> hold(mutex_);
    B = 0;
    if (pending_.empty()) return platform::kErrTimeout;
    B = static_cast<uint8_t>(pending_.front());
    pending_.erase(pending_.begin());
    return 0;
  }

  // Runs an action on the emulator under the same mutex as the polling thread, for example to
  // silence a reader or present a card.
  void Do(const std::function<void(mcrsim::Emulator&)>& action) {
    std::lock_guard<std::mutex> hold(mutex_);
    action(emulator_);
  }
  // Returns a copy, so callers can go through it without holding the lock.
  std::vector<Sent> SentTo(uint8_t address) const {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<Sent> out;
    for (const Sent& s : sent_)
      if (s.request.address == address) out.push_back(s);
    return out;
  }
  // Counts requests to this address whose recorded answer equals the given one, such as "silent",
  // "nothing" or "card".
  size_t CountTo(uint8_t address, const std::string& answer) const {
    size_t n = 0;
    for (const Sent& s : SentTo(address)) n += s.request.answer == answer ? 1 : 0;
    return n;
  }

 private:
  // Mutable so that the const queries can lock it.
  mutable std::mutex mutex_;
  mcrsim::Emulator emulator_;
  std::string pending_;
  std::vector<Sent> sent_;
};

// Separate serial lines by port number, each with readers of its own; the
// polling workers of the lines use them at the same time.
class PortLines : public TSerialLine {
 public:
  explicit PortLines(std::map<int32_t, SharedLine*> lines) : lines_(std::move(lines)) {}
  int32_t Send(int32_t PortNo, const std::string& Data) override {
    // map::at throws std::out_of_range for a port that was never given. The SharedLine objects are
    // not owned and must outlive this object.
    return lines_.at(PortNo)->Send(PortNo, Data);
  }
  int32_t ReceiveByte(int32_t PortNo, uint8_t& B) override {
    return lines_.at(PortNo)->ReceiveByte(PortNo, B);
  }

 private:
  std::map<int32_t, SharedLine*> lines_;
};

// Checks the condition first, so one that already holds returns without sleeping. Otherwise it
// re-checks every 10 ms until the deadline and returns false after it.
bool WaitUntil(const std::function<bool()>& done, int timeout_ms = 10000) {
  const auto deadline = Steady::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (Steady::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

int64_t MsSince(Steady::time_point from, Steady::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// A directory that does not exist, so the control thread finds nothing there.
TDeliveryWatch NoDeliveries() { return {[] { return false; }, "/nonexistent-korterm-test/"}; }

// --- fault state ----------------------------------------------------------------

// Records the Faulty flag of every reader state event, in the order they come.
class StateEvents {
 public:
  explicit StateEvents(TTermMCRHandler& handler) {
    // The handler must be the sender of each event. Events are appended under m_ because they come
    // from the polling thread while the test reads them.
    handler.OnReaderState = [this, &handler](TTermMCRHandler* sender, TTermMCR* reader) {
      EXPECT_EQ(sender, &handler);
      std::lock_guard<std::mutex> hold(m_);
      states_.push_back(reader->Faulty);
    };
  }
  std::vector<bool> operator()() const {
    std::lock_guard<std::mutex> hold(m_);
    return states_;
  }

 private:
  mutable std::mutex m_;
  std::vector<bool> states_;  // guarded by m_
};

TEST(TermHandler, FaultReportedOnceAtThirdFailureAndRecoveryOnce) {
  SharedLine line({1});
  TTermMCRHandler handler(NoDeliveries(), &line);
  handler.AddReader(0, 1, 1);
  StateEvents events(handler);
  // The reader is silent from its first poll on, so no answer ever comes.
  line.Do([](mcrsim::Emulator& e) { e.SetSilent(1, true); });
  handler.Start();

  // Two silences must pass without any state event.
  ASSERT_TRUE(WaitUntil([&] { return line.CountTo(1, "silent") >= 2; }));
  EXPECT_TRUE(events().empty());
  // With a fourth request on record, the third silence lies behind it, and exactly one fault event
  // has come.
  ASSERT_TRUE(WaitUntil([&] { return line.CountTo(1, "silent") >= 4; }));
  EXPECT_THAT(events(), ElementsAre(true));
  EXPECT_TRUE(handler.Readers(0)->Faulty);

  line.Do([](mcrsim::Emulator& e) { e.SetSilent(1, false); });
  // Recovery is reported once, at the first answer after the silence ends.
  ASSERT_TRUE(WaitUntil([&] { return events().size() == 2; }));
  EXPECT_THAT(events(), ElementsAre(true, false));

  // Counting starts from 1 again: two failures report nothing, the third does.
  const size_t silent_before = line.CountTo(1, "silent");
  line.Do([](mcrsim::Emulator& e) { e.SetSilent(1, true); });
  ASSERT_TRUE(WaitUntil([&] { return line.CountTo(1, "silent") >= silent_before + 2; }));
  EXPECT_EQ(events().size(), 2u);
  ASSERT_TRUE(WaitUntil([&] { return events().size() == 3; }));
  EXPECT_THAT(events(), ElementsAre(true, false, true));
}

// --- sharing a line -------------------------------------------------------------------

// A faulty reader is asked about once a second and no longer holds up the
// line's other reader; its first answer ends the back-off.
TEST(TermHandler, FaultyReaderIsBackedOffAndRecovers) {
  SharedLine line({1, 2});
  TTermMCRHandler handler(NoDeliveries(), &line);
  handler.AddReader(0, 1, 1);
  handler.AddReader(1, 1, 2);
  StateEvents events(handler);
  line.Do([](mcrsim::Emulator& e) { e.SetSilent(1, true); });
  handler.Start();
  ASSERT_TRUE(WaitUntil([&] { return events().size() == 1; }));

  // Baselines taken after the fault event, so the 3 s window below measures only the back-off.
  const size_t silent_before = line.SentTo(1).size();
  const size_t other_before = line.SentTo(2).size();
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  // About 3 probes; polled in every pass it would be asked 5 times and the other
  // reader only as often, behind each time-out of half a second.
  EXPECT_LE(line.SentTo(1).size() - silent_before, 4u);
  // Reader 2 gets at least 15 polls in 3 s, about one every 200 ms, which it could not get while
  // waiting behind half-second time-outs.
  EXPECT_GE(line.SentTo(2).size() - other_before, 15u);

  line.Do([](mcrsim::Emulator& e) { e.SetSilent(1, false); });
  ASSERT_TRUE(WaitUntil([&] { return events().size() == 2; }, 3000));
  EXPECT_THAT(events(), ElementsAre(true, false));
}

// While a reader waits for its acknowledgement and its positive answer, the
// other reader of its line is polled; the waiting reader still sees its
// sequence with its full pauses.
TEST(TermHandler, WaitingFramesDoNotHoldTheLine) {
  SharedLine line({1, 2});
  TTermMCRHandler handler(NoDeliveries(), &line);
  handler.AddReader(0, 1, 1);
  handler.AddReader(1, 1, 2);
  std::atomic<int> reads{0};
  // Every card is answered positively with number 2, so the full sequence of acknowledgement,
  // pause, answer and pause follows.
  handler.OnCardRead = [&](TTermMCRHandler*, TTermMCR*, bool& answer, int32_t& number) {
    answer = true;
    number = 2;
    ++reads;
  };
  handler.Start();
  // Waits for reader 1's first report before presenting a card, since that report only arms the
  // reader.
  ASSERT_TRUE(WaitUntil([&] { return line.CountTo(1, "nothing") >= 1; }));
  line.Do([](mcrsim::Emulator& e) { e.Present(1, 4711, false); });
  ASSERT_TRUE(WaitUntil([&] { return reads == 1; }));
  ASSERT_TRUE(WaitUntil([&] { return line.CountTo(1, "nothing") >= 3; }));

  // Takes reader 1's request that got the "card" answer plus the next three requests sent to it:
  // the acknowledgement, the answer and the following poll.
  std::vector<SharedLine::Sent> seq;
  for (const auto& s : line.SentTo(1)) {
    if (s.request.answer == "card") seq.push_back(s);
    else if (!seq.empty() && seq.size() < 4) seq.push_back(s);
  }
  ASSERT_EQ(seq.size(), 4u);
  EXPECT_EQ(seq[1].request.data, "\x24\x82");
  EXPECT_EQ(seq[2].request.data, "\x90\x94");
  EXPECT_EQ(seq[3].request.command, 'R');
  // The minimum gaps are 100 ms after the card, 200 ms before the answer and 50 ms before the next
  // poll.
  EXPECT_GE(MsSince(seq[0].at, seq[1].at), 100);
  EXPECT_GE(MsSince(seq[1].at, seq[2].at), 200);
  EXPECT_GE(MsSince(seq[2].at, seq[3].at), 50);
  // The other reader was polled during both pauses (once is enough: on a loaded
  // machine an exchange can take most of the 200 ms).
  auto polls_between = [&](Steady::time_point from, Steady::time_point to) {
    int n = 0;
    // Counts only reader 2's 'R' polls strictly between the two moments. Each bool adds 0 or 1.
    for (const auto& s : line.SentTo(2)) n += s.at > from && s.at < to && s.request.command == 'R';
    return n;
  };
  EXPECT_GE(polls_between(seq[0].at, seq[1].at), 1);
  EXPECT_GE(polls_between(seq[1].at, seq[2].at), 1);
}

// --- answers ------------------------------------------------------------------------

TEST(TermHandler, AnswersCardReadsAsTheReceiverDecides) {
  // Each case gives the receiver's decision and the frame expected after the acknowledgement.
  // Numbers above 12 are sent as 12 and numbers below 1 as 1.
  struct Case {
    const char* name;
    bool answer;
    int32_t number;
    std::string sent;  // command and data after the acknowledgement; empty = nothing
    bool paused;       // 200 ms before it
  } cases[] = {
      {"no answer", false, 7, "", false},
      {"negative", true, 0, std::string("Q\x00", 2), false},
      {"positive 2", true, 2, "T\x90\x94", true},
      {"above 12 gives 12", true, 13, "T\x90\xF8", true},
      {"below 1 gives 1", true, -5, "T\x90\x8A", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SharedLine line({1});
    TTermMCRHandler handler(NoDeliveries(), &line);
    // Term index 4, so the receiver can check that the reader keeps the index it was added with.
    handler.AddReader(4, 1, 1);
    std::atomic<int32_t> seen{0};
    handler.OnCardRead = [&](TTermMCRHandler*, TTermMCR* reader, bool& answer, int32_t& number) {
      // The receiver is first called with answer false and number 0.
      EXPECT_FALSE(answer);
      EXPECT_EQ(number, 0);
      EXPECT_EQ(reader->TermIndex, 4);
      seen = reader->LastBadge;
      answer = c.answer;
      number = c.number;
    };
    handler.Start();
    // The first report of a fresh reader only arms it.
    ASSERT_TRUE(WaitUntil([&] { return line.CountTo(1, "nothing") >= 1; }));
    line.Do([](mcrsim::Emulator& e) { e.Present(1, 4711, false); });
    // Waits until the receiver has seen the badge, then until two more "nothing" answers show that
    // the sequence is over.
    ASSERT_TRUE(WaitUntil([&] { return seen == 4711; }));
    ASSERT_TRUE(WaitUntil([&] { return line.CountTo(1, "nothing") >= 3; }));

    std::vector<SharedLine::Sent> after;
    bool card = false;
    // Collects the requests after the "card" answer up to the next 'R' poll. The flag is set after
    // the push, so the card request itself is left out.
    for (const auto& s : line.SentTo(1)) {
      if (card && s.request.command == 'R') break;
      if (card) after.push_back(s);
      card = card || s.request.answer == "card";
    }
    ASSERT_GE(after.size(), 1u);
    EXPECT_EQ(after[0].request.command, 'T');
    EXPECT_EQ(after[0].request.data, "\x24\x82");
    // With answer false, only the acknowledgement follows, and the number 7 is never sent.
    if (c.sent.empty()) {
      EXPECT_EQ(after.size(), 1u);
      continue;
    }
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(std::string(1, static_cast<char>(after[1].request.command)) + after[1].request.data,
              c.sent);
    const int64_t gap = MsSince(after[0].at, after[1].at);
    if (c.paused) {
      EXPECT_GE(gap, 200);
    } else {
      EXPECT_LT(gap, 190);  // the acknowledgement's own exchange, no pause
    }
  }
}

// --- errors in receivers ------------------------------------------------------------

TEST(TermHandler, ExceptionsInReceiversAreReportedAndPollingGoesOn) {
  SharedLine line({1, 2});
  TTermMCRHandler handler(NoDeliveries(), &line);
  handler.AddReader(0, 1, 1);
  handler.AddReader(1, 1, 2);
  std::mutex m;
  std::vector<std::string> errors;  // guarded by m
  std::vector<int32_t> reads;       // guarded by m
  handler.OnThreadError = [&](TTermMCRHandler*, const std::string& text) {
    std::lock_guard<std::mutex> hold(m);
    errors.push_back(text);
  };
  handler.OnCardRead = [&](TTermMCRHandler*, TTermMCR* reader, bool&, int32_t&) {
    {
      std::lock_guard<std::mutex> hold(m);
      reads.push_back(reader->LastBadge);
    }
    // Only badge 13 throws, so the error must be relayed and reader 2's later card still handled.
    if (reader->LastBadge == 13) throw Exception("Ung\xFCltiger Datensatz");
  };
  handler.Start();
  // Reader 2's first report arms it before any card is presented.
  ASSERT_TRUE(WaitUntil([&] { return line.CountTo(2, "nothing") >= 1; }));
  line.Do([](mcrsim::Emulator& e) { e.Present(1, 13, false); });
  // Reader 1's card must be taken before reader 2's is presented, which fixes the order 13, 14.
  ASSERT_TRUE(WaitUntil([&] { return line.CountTo(1, "card") >= 1; }));
  line.Do([](mcrsim::Emulator& e) { e.Present(2, 14, false); });
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> hold(m);
    return reads.size() == 2;
  }));
  std::lock_guard<std::mutex> hold(m);
  EXPECT_THAT(reads, ElementsAre(13, 14));
  EXPECT_THAT(errors, ElementsAre("Ung\xFCltiger Datensatz"));
}

TEST(TermHandler, TraceGoesThroughTheRelay) {
  SharedLine line({1});
  TTermMCRHandler handler(NoDeliveries(), &line);
  handler.AddReader(0, 1, 1);
  std::mutex m;
  std::vector<std::string> trace;  // guarded by m
  handler.OnReaderLog = [&](TTerm* reader, const std::string& text) {
    EXPECT_EQ(reader, handler.Readers(0));
    std::lock_guard<std::mutex> hold(m);
    trace.push_back(text);
  };
  handler.Start();
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> hold(m);
    return !trace.empty();
  }));
  std::lock_guard<std::mutex> hold(m);
  // rfind at position 0 checks that the first trace line starts with the expected text.
  EXPECT_EQ(trace[0].rfind("''Send     '#27#1#3#0'RV''#13''Recv OK  '", 0), 0u) << trace[0];
}

// The receivers never run at the same time, whichever thread fires them: the
// workers of two lines with cards at the same moment, and the control thread.
TEST(TermHandler, EventsNeverOverlap) {
  testing_support::TempDir dir;
  platform::CreateDir(dir / "STAMM.NEU");
  SharedLine line1({1});
  SharedLine line2({1});
  PortLines lines({{1, &line1}, {2, &line2}});
  // A real directory holding STAMM.NEU, so the control thread fires OnNewStamm on every turn
  // alongside the two line workers.
  TTermMCRHandler handler({[] { return false; }, dir.Path()}, &lines);
  handler.AddReader(0, 1, 1);
  handler.AddReader(1, 2, 1);
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::mutex m;
  std::vector<int64_t> reads;  // guarded by m
  std::atomic<int> deliveries{0};
  auto enter = [&] {
    // Any second entry while another receiver is inside counts as an overlap. The 40 ms sleep
    // widens the window in which one could happen.
    if (inside.fetch_add(1) != 0) ++overlaps;
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    inside.fetch_sub(1);
  };
  handler.OnCardRead = [&](TTermMCRHandler*, TTermMCR* reader, bool&, int32_t&) {
    enter();
    std::lock_guard<std::mutex> hold(m);
    reads.push_back(reader->LastBadge);
  };
  // Trace lines go through the same check, so log events must not overlap card events either.
  handler.OnReaderLog = [&](TTerm*, const std::string&) { enter(); };
  handler.OnNewStamm = [&](TTermMCRHandler*) {  // never moves the delivery: fires every turn
    enter();
    ++deliveries;
  };
  handler.Start();
  // Three deliveries show that the control thread is firing, and both readers are armed before the
  // cards appear together.
  ASSERT_TRUE(WaitUntil([&] { return deliveries >= 3; }));
  ASSERT_TRUE(WaitUntil([&] { return line1.CountTo(1, "nothing") >= 1 && line2.CountTo(1, "nothing") >= 1; }));
  line1.Do([](mcrsim::Emulator& e) { e.Present(1, 78, false); });
  line2.Do([](mcrsim::Emulator& e) { e.Present(1, 79, false); });
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> hold(m);
    return reads.size() == 2;
  }));
  EXPECT_EQ(overlaps, 0);
  std::lock_guard<std::mutex> hold(m);
  EXPECT_THAT(reads, testing::UnorderedElementsAre(78, 79));
}

// --- control thread -------------------------------------------------------------------

struct Watched {
  testing_support::TempDir dir;
  std::atomic<int> checks{0};           // calls of the settings test: one per turn
  std::atomic<bool> settings{false};
  std::atomic<bool> throw_once{false};
  // Without a settling time: the turns themselves are under test here.
  TDeliveryWatch Watch() {
    return {[this] {
              ++checks;
              // exchange clears the flag, so only the first check throws.
              if (throw_once.exchange(false)) throw Exception("Pr\xFC" "fung gescheitert");
              return settings.load();
            },
            dir.Path(), 0};
  }
  std::string operator/(const std::string& name) const { return dir / name; }
};

TEST(TermHandler, LeftoversGoBeforeADeliveryIsTakenOver) {
  Watched w;
  platform::CreateDirs(w / "STAMM.SNE/A/B");
  testing_support::WriteFile(w / "STAMM.SNE/A/B/MINI01.DAT", "x");
  platform::CreateDirs(w / "STAMM.STA/C");
  platform::CreateDirs(w / "STAMM.NEU");
  TTermMCRHandler handler(w.Watch());
  std::atomic<int> taken{0};
  handler.OnNewStamm = [&](TTermMCRHandler*) {
    // By the time of the takeover, both leftover trees must already be gone, including STAMM.SNE's
    // nested file.
    EXPECT_FALSE(testing_support::Exists(w / "STAMM.STA"));
    EXPECT_FALSE(testing_support::Exists(w / "STAMM.SNE"));
    platform::RenameNoReplace(w / "STAMM.NEU", w / "STAMM");
    ++taken;
  };
  handler.Start();
  ASSERT_TRUE(WaitUntil([&] { return taken == 1; }));
  EXPECT_TRUE(testing_support::Exists(w / "STAMM"));
}

TEST(TermHandler, StuckLeftoverIsRetriedAtTheTurnAndBlocksTheDelivery) {
  Watched w;
  platform::CreateDirs(w / "STAMM.STA/LOCKED");
  testing_support::WriteFile(w / "STAMM.STA/LOCKED/MINI01.DAT", "x");
  // A 0555 directory keeps its file from being removed. This holds even in root CI, once the
  // permission overrides are dropped.
  ASSERT_EQ(chmod((w / "STAMM.STA/LOCKED").c_str(), 0555), 0);
  platform::CreateDirs(w / "STAMM.NEU");
  TTermMCRHandler handler(w.Watch());
  std::atomic<int> taken{0};
  handler.OnNewStamm = [&](TTermMCRHandler*) {
    platform::RenameNoReplace(w / "STAMM.NEU", w / "STAMM");
    ++taken;
  };
  handler.Start();
  // At about one turn per 500 ms, 1600 ms allows roughly three turns, bounded below by 2 and above
  // by 8.
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  const int turns = w.checks;
  EXPECT_EQ(taken, 0);
  EXPECT_TRUE(testing_support::Exists(w / "STAMM.NEU"));
  // About one attempt per 500 ms, not a spin.
  EXPECT_GE(turns, 2);
  EXPECT_LE(turns, 8);
  // Once the directory is writable again, the next turn removes the leftover and takes over the
  // delivery.
  chmod((w / "STAMM.STA/LOCKED").c_str(), 0755);
  ASSERT_TRUE(WaitUntil([&] { return taken == 1; }));
  EXPECT_FALSE(testing_support::Exists(w / "STAMM.STA"));
}

TEST(TermHandler, PersistingCausesFireAgainAtTheTurn) {
  struct Case {
    const char* name;
    bool settings;
  } cases[] = {{"settings reported until the rebuild", true}, {"delivery that cannot be moved", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Watched w;
    w.settings = c.settings;
    // Without the settings flag, an unmoved STAMM.NEU is the persisting cause, and OnNewStamm
    // never moves it.
    if (!c.settings) platform::CreateDirs(w / "STAMM.NEU");
    TTermMCRHandler handler(w.Watch());
    std::atomic<int> fired{0};
    handler.OnNewSettings = [&](TTermMCRHandler*) { ++fired; };
    handler.OnNewStamm = [&](TTermMCRHandler*) { ++fired; };
    handler.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    const int n = fired;
    EXPECT_GE(n, 2);
    // About three turns in 1600 ms. The limit of 6 shows that a persisting cause fires once per
    // turn, not in a spin.
    EXPECT_LE(n, 6);
  }
}

TEST(TermHandler, ControlThreadSurvivesAnException) {
  Watched w;
  // The first settings check throws. The relayed error and a later takeover show that the control
  // thread kept running.
  w.throw_once = true;
  TTermMCRHandler handler(w.Watch());
  std::mutex m;
  std::vector<std::string> errors;  // guarded by m
  handler.OnThreadError = [&](TTermMCRHandler*, const std::string& text) {
    std::lock_guard<std::mutex> hold(m);
    errors.push_back(text);
  };
  std::atomic<int> taken{0};
  handler.OnNewStamm = [&](TTermMCRHandler*) {
    platform::RenameNoReplace(w / "STAMM.NEU", w / "STAMM");
    ++taken;
  };
  handler.Start();
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> hold(m);
    return !errors.empty();
  }));
  // The delivery is created only after the error, so its takeover happens on a later turn.
  platform::CreateDirs(w / "STAMM.NEU");
  ASSERT_TRUE(WaitUntil([&] { return taken == 1; }));
  std::lock_guard<std::mutex> hold(m);
  EXPECT_THAT(errors, ElementsAre("Pr\xFC" "fung gescheitert"));
}

// --- end of the threads ---------------------------------------------------------------

TEST(TermHandler, DestructionIsPrompt) {
  struct Case {
    const char* name;
    bool readers;
    bool start;
  } cases[] = {{"never started", true, false},
               {"no readers, idle", false, true},
               {"answering reader", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SharedLine line({1});
    Watched w;
    auto handler = std::make_unique<TTermMCRHandler>(w.Watch(), &line);
    if (c.readers) handler->AddReader(0, 1, 1);
    if (c.start) {
      handler->Start();
      // Both threads are in their pauses now (the control thread's 500 ms turn).
      ASSERT_TRUE(WaitUntil([&] { return w.checks >= 1; }));
      // The extra 60 ms lets both threads settle into their pauses before destruction.
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    const auto t0 = Steady::now();
    handler.reset();
    // 400 ms is less than the control thread's 500 ms turn, so destruction must cut the pause
    // short instead of waiting it out.
    EXPECT_LT(MsSince(t0, Steady::now()), 400);
  }
}

}  // namespace
