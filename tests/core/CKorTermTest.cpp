#include "core/CKorTerm.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <chrono>
#include <vector>

#include "common/UDateTime.h"
#include "common/UTexts.h"
#include "config/CKonfigTerm.h"
#include "platform/FakeClock.h"
#include "platform/File.h"
#include "platform/FileFaults.h"
#include "tests/core/NotifySocket.h"
#include "tests/core/SimReaders.h"
#include "tests/core/StationFixture.h"
#include "tests/support/TestSupport.h"

namespace {

using station::Model;
using station::Person;
using station::Plan;
using station::SimPort;
using station::TestStation;
using station::WaitUntil;
using testing::ElementsAre;
using testing::HasSubstr;

TDateTime At(int year, int month, int day, int hour, int minute, int second = 0) {
  TDateTime t = 0;
  DateTimeParts p;
  p.year = year;
  p.month = month;
  p.day = day;
  p.hour = hour;
  p.minute = minute;
  p.second = second;
  EXPECT_TRUE(TryEncodeDateTime(p, &t));
  return t;
}

// Monday, 14 December 2026.
const TDateTime kMonday = At(2026, 12, 14, 0, 0);

size_t CountOf(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), text));
}

bool Contains(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// A station with an MCR reader "Pforte" and a ZMCR reader "Tor" on port 1
// (addresses 1 and 2) and a ZMCR reader "Lager" on port 2 (address 3).
class ServerTest : public testing::Test {
 protected:
  ServerTest() : clock_(kMonday + 7.0 / 24 + 58.0 / 1440 + 40.0 / 86400) {}

  void SetUp() override {
    st_.Today = kMonday;
    port1_ = std::make_unique<SimPort>(std::vector<uint8_t>{1, 2});
    port2_ = std::make_unique<SimPort>(std::vector<uint8_t>{3});
    st_.MapPort(1, port1_->Device());
    st_.MapPort(2, port2_->Device());
    st_.WriteLocal("AutoZutrV2=5000\r\nAutoZutrB2=5999\r\n");
    st_.WriteSettings({{"MCR", 1, "Pforte"}, {"ZMCR", 1, "Tor"}, {"ZMCR", 2, "Lager"}});
    st_.WritePersons({{1, 4711, 'M', "Muster"}, {2, 4712, 'E', ""}, {3, 4713, 'K', "Klein"}});
    // At Tor person 1 has model 1 (all day) and person 3 model 2 (never);
    // at Lager nobody has a plan: model 0, the window 00:00 to 00:00.
    st_.WritePlans(2, {{1, Plan(kMonday, 1)}, {3, Plan(kMonday, 2)}});
    st_.WriteModels(2, {{1, Model(0, 1439)}, {2, Model(1, 0)}});
  }

  void TearDown() override {
    server_.reset();
    port1_.reset();
    port2_.reset();
  }

  void StartServer(std::vector<std::string> args = {}) {
    server_ = std::make_unique<TKorTerm>(TServerOptions{st_.ProgramDir, std::move(args)}, clock_,
                                         false);
    ASSERT_EQ(server_->ErrorText(), "");
  }

  // Every reader answered a poll since the start, so it is armed for cards.
  void WaitArmed() {
    ASSERT_TRUE(port1_->WaitForPolls(1, 2));
    ASSERT_TRUE(port1_->WaitForPolls(2, 2));
    ASSERT_TRUE(port2_->WaitForPolls(3, 2));
  }

  void Read(SimPort& port, uint8_t address, uint32_t badge) { PresentCard(st_, port, address, badge); }

  TestStation st_;
  platform::FakeClock clock_;
  std::unique_ptr<SimPort> port1_;
  std::unique_ptr<SimPort> port2_;
  std::unique_ptr<TKorTerm> server_;
};

TEST_F(ServerTest, TimeReaderBooksAndLogsWithoutAnswer) {
  clock_.SetNow(kMonday + 7.0 / 24 + 58.0 / 1440 + 59.0 / 86400);  // 07:58:59
  StartServer();
  WaitArmed();
  Read(*port1_, 1, 4711);

  const auto bookings = st_.Bookings();
  ASSERT_EQ(bookings.size(), 1u);
  const TBookingRecord& b = bookings[0];
  EXPECT_EQ(+b.Kind, 1);
  EXPECT_EQ(+b.Badge, 4711u);
  EXPECT_EQ(MinuteOf(b.Time), MinuteOf(kMonday) + 7 * 60 + 58);
  EXPECT_EQ(+b.TermNo, 1);
  EXPECT_EQ(+b.StationNo, 1);
  EXPECT_EQ(+b.TimeReaderNo, 1);
  EXPECT_EQ(+b.AccessReaderNo, 0);
  EXPECT_EQ(+b.AccessGranted, 0);
  EXPECT_EQ(+b.Value1 | b.Value2 | b.Value3 | b.Value4, 0);
  EXPECT_TRUE(Contains(st_.LogLines(),
                       "Buchung Ausweis 4711 (M.Muster) 07:58 14.12.2026 am Terminal \"S1T1 Pforte\""));
  // Only the acknowledgement of the new card, no answer.
  EXPECT_THAT(station::Show(port1_->AnswersAfterCard(1, 4711)), ElementsAre("T 24 82"));
}

TEST_F(ServerTest, AccessReaderAnswersByPlanModelAndRanges) {
  StartServer();
  WaitArmed();
  struct Case {
    const char* name;
    SimPort* port;
    uint8_t address;
    uint32_t badge;
    int16_t granted;
    const char* answer;
    std::string line;
  } cases[] = {
      {"plan and model allow", port1_.get(), 2, 4711, -1, "T 90 94",
       "Erlaubter Zutritt Ausweis 4711 (M.Muster) Leser \"Z1 Tor\" 07:58 14.12.2026 am Terminal "
       "\"S1T2 Tor\""},
      {"window never open", port1_.get(), 2, 4713, 0, "Q 00",
       "Unerlaubter Zutritt Ausweis 4713 (K.Klein) Leser \"Z1 Tor\""},
      {"no plan file: model 0", port2_.get(), 3, 4711, 0, "Q 00",
       "Unerlaubter Zutritt Ausweis 4711 (M.Muster) Leser \"Z1 Lager\" 07:58 14.12.2026 am "
       "Terminal \"S1T3 Lager\""},
      {"automatic range, unknown", port2_.get(), 3, 5500, -1, "T 90 94",
       "Erlaubter Zutritt Ausweis 5500 (" + std::string(texts::kInvalidBadgePerson) +
           "Ausweis!) Leser \"Z1 Lager\""},
      {"outside the range, unknown", port1_.get(), 2, 6000, 0, "Q 00",
       "Unerlaubter Zutritt Ausweis 6000 (" + std::string(texts::kInvalidBadgePerson) +
           "Ausweis!)"},
      {"empty name", port1_.get(), 2, 4712, 0, "Q 00", "Unerlaubter Zutritt Ausweis 4712 (E.) Leser"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Read(*c.port, c.address, c.badge);
    const TBookingRecord b = st_.Bookings().back();
    EXPECT_EQ(+b.Kind, 5);
    EXPECT_EQ(+b.Badge, c.badge);
    EXPECT_EQ(+b.TimeReaderNo, 0);
    EXPECT_EQ(+b.AccessReaderNo, 1);
    EXPECT_EQ(+b.AccessGranted, c.granted);
    EXPECT_EQ(+b.TermNo, c.address);
    EXPECT_THAT(station::Show(c.port->AnswersAfterCard(c.address, c.badge)),
                ElementsAre("T 24 82", c.answer));
    EXPECT_TRUE(Contains(st_.LogLines(), c.line)) << c.line;
  }
}

// A read whose booking could not be stored is logged as not stored and refused
// at the door; one whose booking is in the file (even unsynced) is let in.
TEST_F(ServerTest, BookingNotStoredIsRefusedAndLoggedAsNotStored) {
  using platform::FileCall;
  StartServer();
  WaitArmed();
  struct Case {
    const char* what;
    bool read_only;
    bool inject;
    platform::FaultyFiles::Rule rule;
    int32_t badge;  // in the automatic range: allowed
    bool stored;
  } cases[] = {
      {"read-only directory", true, false, {}, 5001, false},
      {"disk full", false, true, {FileCall::kWrite, "BUCHUNG", platform::kErrDiskFull}, 5002,
       false},
      {"device error amid the record", false, true,
       {FileCall::kWrite, "BUCHUNG", platform::kErrIoDevice, 1, 50}, 5003, false},
      {"sync fails", false, true, {FileCall::kSync, "BUCHUNG", platform::kErrIoDevice}, 5004, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string badge = std::to_string(c.badge);
    const size_t before = st_.Bookings().size();
    platform::FaultyFiles faults;
    if (c.inject) faults.Add(c.rule);
    {
      platform::ScopedFileFaults injected(faults);
      if (c.read_only) {
        ASSERT_EQ(chmod(st_.DataDir.c_str(), 0555), 0);
      }
      port1_->Command("card 2 " + badge);
      const bool logged = WaitUntil([&] { return Contains(st_.LogLines(), "Ausweis " + badge); });
      const bool answered = port1_->WaitForPolls(2, 1);
      chmod(st_.DataDir.c_str(), 0755);
      ASSERT_TRUE(logged);
      ASSERT_TRUE(answered);
    }
    EXPECT_EQ(faults.Failed(), c.inject ? 1 : 0);
    const auto lines = st_.LogLines();
    EXPECT_EQ(CountOf(lines, "Fehler beim Speichern Ausweis " + badge + "!"), c.stored ? 0u : 1u);
    EXPECT_EQ(Contains(lines, "Erlaubter Zutritt Ausweis " + badge), c.stored);
    const std::string file = st_.DataDir + "BUCHUNG1.DAT";
    if (testing_support::Exists(file)) {
      EXPECT_EQ(testing_support::ReadFile(file).size() % sizeof(TBookingRecord), 0u);
    }
    ASSERT_EQ(st_.Bookings().size(), before + (c.stored ? 1 : 0));
    if (c.stored) {
      EXPECT_EQ(static_cast<int32_t>(st_.Bookings().back().Badge), c.badge);
    }
    EXPECT_THAT(station::Show(port1_->AnswersAfterCard(2, c.badge)),
                ElementsAre("T 24 82", c.stored ? "T 90 94" : "Q 00"));
  }
}

TEST_F(ServerTest, DamagedMasterDataIsLoggedAndTheReadBookedAsUnknown) {
  StartServer();
  WaitArmed();
  // The master data file is replaced underneath by one that cannot be decoded.
  std::string damaged(2 * kMiniRecSize, 'Z');
  damaged[kMiniRecSize - 2] = damaged[2 * kMiniRecSize - 2] = '\r';
  damaged[kMiniRecSize - 1] = damaged[2 * kMiniRecSize - 1] = '\n';
  testing_support::WriteFile(st_.StammDir + st_.MiniName(), damaged);
  testing_support::SetFileTime(st_.StammDir + st_.MiniName(), 1700000000);

  Read(*port1_, 2, 4711);
  const TBookingRecord b = st_.Bookings().back();
  EXPECT_EQ(+b.Badge, 4711u);
  EXPECT_EQ(+b.AccessGranted, 0);
  EXPECT_THAT(station::Show(port1_->AnswersAfterCard(2, 4711)), ElementsAre("T 24 82", "Q 00"));
  const auto lines = st_.LogLines();
  EXPECT_TRUE(Contains(lines, texts::kInvalidMiniFormat));
  EXPECT_TRUE(Contains(lines, "Unerlaubter Zutritt Ausweis 4711 (" +
                                  std::string(texts::kInvalidBadgePerson) + "Ausweis!)"));
  // Polling goes on: the next read at another reader is served.
  Read(*port2_, 3, 5501);
  EXPECT_EQ(+st_.Bookings().back().AccessGranted, -1);
}

// Readers on two lines fail and recover together: each change is logged once,
// whichever worker reports it.
TEST_F(ServerTest, FaultAndRecoveryAreLoggedOnce) {
  StartServer();
  WaitArmed();
  EXPECT_EQ(server_->GetStateText(), "Verbindungsfehler");
  port1_->Command("silent 1 on");
  port2_->Command("silent 3 on");
  ASSERT_TRUE(WaitUntil([&] { return server_->FaultCount() == 2; }));
  EXPECT_EQ(server_->GetStateText(), "Terminal \"S1T1 Pforte\" gest\xF6rt");
  port1_->WaitForPolls(2, 3);  // more failed polls of reader 1 meanwhile
  port1_->Command("silent 1 off");
  port2_->Command("silent 3 off");
  ASSERT_TRUE(WaitUntil([&] { return server_->FaultCount() == 0; }));
  EXPECT_EQ(server_->GetStateText(), "Verbindungsfehler");
  const auto lines = st_.LogLines();
  for (const char* name : {"S1T1 Pforte", "S1T3 Lager"}) {
    SCOPED_TRACE(name);
    const std::string terminal = "Verbindung zu Terminal \"" + std::string(name) + "\" ";
    EXPECT_EQ(CountOf(lines, terminal + "fehlerhaft"), 1u);
    EXPECT_EQ(CountOf(lines, terminal + "wieder OK"), 1u);
  }
}

// Cards at the same moment at access readers on separate lines: both booked and
// answered.
TEST_F(ServerTest, CardsOnSeparateLinesAtOnceAreBothServed) {
  StartServer();
  WaitArmed();
  port1_->Command("card 2 4711");
  port2_->Command("card 3 5501");
  ASSERT_TRUE(WaitUntil([&] { return st_.Bookings().size() == 2; }));
  ASSERT_TRUE(port1_->WaitForPolls(2, 1));
  ASSERT_TRUE(port2_->WaitForPolls(3, 1));
  std::vector<uint32_t> badges;
  for (const auto& b : st_.Bookings()) badges.push_back(+b.Badge);
  EXPECT_THAT(badges, testing::UnorderedElementsAre(4711u, 5501u));
  EXPECT_THAT(station::Show(port1_->AnswersAfterCard(2, 4711)), ElementsAre("T 24 82", "T 90 94"));
  EXPECT_THAT(station::Show(port2_->AnswersAfterCard(3, 5501)), ElementsAre("T 24 82", "T 90 94"));
}

// The device of one line goes away: its readers turn faulty, the reader on the
// other line keeps its own pace (a pass of one reader, not the dead line's
// time-outs) and its cards are served.
TEST_F(ServerTest, DeadLineKeepsTheOtherLineServed) {
  StartServer();
  WaitArmed();
  port1_.reset();
  ASSERT_TRUE(WaitUntil([&] { return server_->FaultCount() == 2; }));
  // Alone on its line reader 3 is polled about every 70 ms; behind the dead
  // line's time-outs it would be once a second.
  const size_t before = port2_->RequestsOf(3).size();
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  EXPECT_GE(port2_->RequestsOf(3).size(), before + 10);
  Read(*port2_, 3, 5501);
  EXPECT_THAT(station::Show(port2_->AnswersAfterCard(3, 5501)), ElementsAre("T 24 82", "T 90 94"));
}

// What the emulator saw of one reader: requests, and those it left unanswered
// or answered with a card.
struct SimCounts {
  uint64_t requests = 0, silent = 0, cards = 0;
};
SimCounts CountsOf(const SimPort& port, uint8_t address) {
  SimCounts c;
  for (const auto& q : port.RequestsOf(address)) {
    ++c.requests;
    c.silent += q.answer == "silent";
    c.cards += q.answer == "card";
  }
  return c;
}

TEST_F(ServerTest, CountersFollowTheExchangesOnTheLine) {
  StartServer();
  WaitArmed();
  // The readers keep the time of the system's clock.
  platform::Clock& system_clock = platform::SystemClock();
  const TDateTime before_cards = system_clock.Now();
  Read(*port1_, 2, 4711);  // allowed
  Read(*port1_, 2, 4713);  // denied
  // The same card at Pforte in several polls in a row: one new card, the rest repeats.
  port1_->Command("repeat 1 4711");
  ASSERT_TRUE(WaitUntil([&] { return CountsOf(*port1_, 1).cards >= 4; }));
  port1_->Command("remove 1");
  port1_->Command("badsum 1 on");
  ASSERT_TRUE(port1_->WaitForPolls(1, 3));
  port1_->Command("badsum 1 off");
  // A booking that cannot be written.
  const std::string booking_file = st_.DataDir + "BUCHUNG1.DAT";
  ASSERT_EQ(chmod(booking_file.c_str(), 0444), 0);
  port1_->Command("card 1 4712");
  const bool not_stored = WaitUntil([&] { return Contains(st_.LogLines(), "Fehler beim Speichern"); });
  chmod(booking_file.c_str(), 0644);
  ASSERT_TRUE(not_stored);
  const TDateTime after_cards = system_clock.Now();
  port2_->Command("silent 3 on");
  ASSERT_TRUE(WaitUntil([&] { return server_->FaultCount() == 1; }));
  ASSERT_TRUE(port1_->WaitForPolls(1, 2));  // nothing of the above is still on its way

  // Polling goes on: a counter lies between what the emulator saw just before
  // and just after the snapshot, less the one exchange that may be under way.
  const SimCounts before[] = {CountsOf(*port1_, 1), CountsOf(*port1_, 2), CountsOf(*port2_, 3)};
  const TStationStatus status = server_->Status();
  const SimCounts after[] = {CountsOf(*port1_, 1), CountsOf(*port1_, 2), CountsOf(*port2_, 3)};
  ASSERT_EQ(status.Readers.size(), 3u);
  EXPECT_EQ(status.State, "Terminal \"S1T3 Lager\" gest\xC3\xB6rt");
  auto between = [](uint64_t value, uint64_t low, uint64_t high) {
    return value + 1 >= low && value <= high;
  };
  for (size_t i = 0; i < 3; ++i) {
    const TReaderStatus& r = status.Readers[i];
    SCOPED_TRACE(r.Terminal);
    EXPECT_TRUE(between(r.Exchanges, before[i].requests, after[i].requests)) << r.Exchanges;
    EXPECT_TRUE(between(r.Timeouts, before[i].silent, after[i].silent)) << r.Timeouts;
    EXPECT_LE(r.Answered + r.Timeouts + r.FrameErrors, r.Exchanges + 1);
    EXPECT_GE(r.Answered + r.Timeouts + r.FrameErrors + 1, r.Exchanges);
  }
  const TReaderStatus& pforte = status.Readers[0];
  const TReaderStatus& tor = status.Readers[1];
  const TReaderStatus& lager = status.Readers[2];
  EXPECT_EQ(pforte.Terminal, "S1T1 Pforte");
  EXPECT_EQ(pforte.Port, 1);
  EXPECT_EQ(pforte.Address, 1);
  EXPECT_EQ(pforte.NewCards, 2u);
  EXPECT_EQ(pforte.Repeats, after[0].cards - 2);
  EXPECT_GE(pforte.FrameErrors, 3u);
  EXPECT_EQ(pforte.NotStored, 1u);
  EXPECT_EQ(pforte.Allowed + pforte.Denied, 0u);
  EXPECT_TRUE(before_cards <= pforte.LastCard && pforte.LastCard <= after_cards);
  EXPECT_FALSE(pforte.Faulty);
  EXPECT_EQ(pforte.FaultySince, 0);

  EXPECT_EQ(tor.NewCards, 2u);
  EXPECT_EQ(tor.Repeats, 0u);
  EXPECT_EQ(tor.Allowed, 1u);
  EXPECT_EQ(tor.Denied, 1u);
  EXPECT_EQ(tor.Timeouts + tor.FrameErrors + tor.NotStored, 0u);

  EXPECT_EQ(lager.Port, 2);
  EXPECT_TRUE(lager.Faulty);
  EXPECT_GE(lager.FaultySince, after_cards);
  EXPECT_GE(lager.Timeouts, 3u);
  EXPECT_EQ(lager.Answered, after[2].requests - after[2].silent);
  EXPECT_EQ(lager.NewCards, 0u);
  EXPECT_EQ(lager.LastCard, 0);
}

TEST_F(ServerTest, WatchdogPingsStopWhilePollingIsHeldUp) {
  testing_support::TempDir dir;
  station::NotifySocket manager(dir / "notify");
  // A watchdog of 400 ms: a ping at most every 100 ms. Each notification
  // reads the socket's name from the environment.
  struct Environment {
    Environment(const std::string& socket) {
      setenv("NOTIFY_SOCKET", socket.c_str(), 1);
      setenv("WATCHDOG_USEC", "400000", 1);
    }
    ~Environment() {
      unsetenv("NOTIFY_SOCKET");
      unsetenv("WATCHDOG_USEC");
    }
  } environment(manager.Path());
  StartServer();
  WaitArmed();
  EXPECT_GE(manager.CountWatchdog(1000), 3);

  // Polling is held up on purpose: the one lock is held elsewhere while a card
  // is read, so the poller waits to hand the read over.
  std::promise<void> release;
  std::promise<void> holding;
  std::thread holder([&] {
    server_->Handler->WithLock([&] {
      holding.set_value();
      release.get_future().wait();
    });
  });
  holding.get_future().wait();
  port1_->Command("card 1 4711");
  const bool acknowledged =
      WaitUntil([&] { return !port1_->AnswersAfterCard(1, 4711).empty(); });
  manager.CountWatchdog(300);  // a ping sent before the poller got stuck
  const int while_held = manager.CountWatchdog(1500);
  release.set_value();
  holder.join();
  ASSERT_TRUE(acknowledged);
  EXPECT_EQ(while_held, 0);
  // Released, the read is booked and the pings come again.
  EXPECT_TRUE(WaitUntil([&] { return st_.Bookings().size() == 1; }));
  EXPECT_GE(manager.CountWatchdog(1000), 3);
  EXPECT_TRUE(manager.Messages.empty());
}

TEST_F(ServerTest, GarbageOnTheLineDoesNotLoseReads) {
  StartServer();
  server_->SetRestartPending(false);
  WaitArmed();
  // Noise bytes without end, and a broken frame that looks like a card report.
  port1_->Command("flood on");
  port1_->Command("noise 1b 00 08 02 52 ff");
  // The broken frame is taken in by a poll before the card comes: arriving in
  // the exchange that carries the card's report it would take that report's
  // place, and a report given once would be lost.
  ASSERT_TRUE(port1_->WaitForPolls(2, 2));
  Read(*port1_, 2, 4711);
  port1_->Command("flood off");
  EXPECT_EQ(+st_.Bookings().back().AccessGranted, -1);
  EXPECT_THAT(station::Show(port1_->AnswersAfterCard(2, 4711)), ElementsAre("T 24 82", "T 90 94"));
  // The reader on the other port was served all along.
  EXPECT_FALSE(Contains(st_.LogLines(), "\"S1T3 Lager\" fehlerhaft"));
}

TEST(DebugSwitch, CountsAsFirstOrSecondArgumentOnly) {
  struct Case {
    std::vector<std::string> args;
    bool debug;
  } cases[] = {
      {{"-DEBUG"}, true},           {{"S:1", "-Debug"}, true}, {{"S:1", "x", "-DEBUG"}, false},
      {{}, false},                  {{"DEBUG"}, false},        {{"-DEBUGX"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HasDebugSwitch(c.args), c.debug) << ::testing::PrintToString(c.args);
  }
}

TEST_F(ServerTest, DebugSwitchTracesExchanges) {
  struct Case {
    std::vector<std::string> args;
    bool trace;
  } cases[] = {{{"S:1", "-debug"}, true}, {{"-DEBUG"}, true}, {{"S:1", "x", "-DEBUG"}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    testing_support::WriteFile(st_.LogPath(), "");
    StartServer(c.args);
    WaitArmed();
    server_.reset();
    EXPECT_EQ(Contains(st_.LogLines(), "'Send     '#27#1#3#0'RV'"), c.trace);
  }
}

TEST_F(ServerTest, DeliveredMasterDataTakenOverWithoutLogLine) {
  StartServer();
  server_->SetRestartPending(false);
  WaitArmed();
  const std::string neu = st_.DataDir + "STAMM.NEU/";
  st_.DeliverPersons({{1, 4711, 'N', "Neu"}});
  ASSERT_TRUE(WaitUntil([&] { return !testing_support::Exists(neu); }));
  ASSERT_TRUE(WaitUntil([&] { return !testing_support::Exists(st_.DataDir + "STAMM.STA"); }));
  EXPECT_TRUE(testing_support::Exists(st_.StammDir + st_.MiniName()));
  EXPECT_FALSE(server_->RestartPending());
  Read(*port1_, 1, 4711);
  const auto lines = st_.LogLines();
  EXPECT_TRUE(Contains(lines, "Buchung Ausweis 4711 (N.Neu)"));
  EXPECT_THAT(lines, ElementsAre("MCR-Server gestartet", HasSubstr("Buchung Ausweis 4711")));
}

TEST_F(ServerTest, DeliveredSettingsRequestRebuild) {
  StartServer();
  server_->SetRestartPending(false);
  const std::string old_ini = testing_support::ReadFile(st_.DataDir + "TEMPORIX.INI");
  const std::string neu = st_.SettingsText({{"MCR", 1, "Neu"}});
  st_.DeliverSettings(neu);
  ASSERT_TRUE(WaitUntil([&] { return server_->RestartPending(); }));
  EXPECT_EQ(testing_support::ReadFile(st_.DataDir + "TEMPORIX.INI"), neu);
  EXPECT_EQ(testing_support::ReadFile(st_.DataDir + "TEMPORIX.BAK"), old_ini);
  EXPECT_FALSE(testing_support::Exists(st_.DataDir + "TEMPORIX.NEU"));
  server_.reset();
  EXPECT_THAT(st_.LogLines(), ElementsAre("MCR-Server gestartet", texts::kTakesNewSettings,
                                          "MCR-Server beendet"));
}

TEST_F(ServerTest, LeftoverOfAHandOverNeverBlocksADelivery) {
  StartServer();
  server_->SetRestartPending(false);
  testing_support::WriteFile(st_.DataDir + "TEMPORIX.SNE", "cut short");
  st_.DeliverSettings("new");
  ASSERT_TRUE(WaitUntil([&] { return server_->RestartPending(); }));
  EXPECT_EQ(testing_support::ReadFile(st_.DataDir + "TEMPORIX.INI"), "new");
  EXPECT_EQ(testing_support::ReadFile(st_.DataDir + "TEMPORIX.BAK"), "cut short");
  EXPECT_FALSE(testing_support::Exists(st_.DataDir + "TEMPORIX.SNE"));
  EXPECT_FALSE(testing_support::Exists(st_.DataDir + "TEMPORIX.NEU"));
}

TEST_F(ServerTest, NormalStopLogsOnlyTheEnd) {
  StartServer();
  server_->SetRestartPending(false);
  server_.reset();
  EXPECT_THAT(st_.LogLines(), ElementsAre("MCR-Server gestartet", "MCR-Server beendet"));
  // Every process-wide instance is gone.
  EXPECT_EQ(KonfigTerm, nullptr);
  EXPECT_EQ(LogFile, nullptr);
  EXPECT_EQ(Ministamm, nullptr);
  EXPECT_EQ(ZutPlanFile, nullptr);
  EXPECT_EQ(ZutModFile, nullptr);
  EXPECT_EQ(SerialConnection, nullptr);
}

// --- start errors -----------------------------------------------------------

const std::string kHead = "Fehler beim Starten des Temporix 32 - MCR-Server:\r\n";

TEST(ServerStart, Errors) {
  platform::FakeClock clock(kMonday);
  struct Case {
    const char* name;
    std::function<void(TestStation&)> setup;
    std::string error;
    bool logged;
  } cases[] = {
      {"settings without AuswOffset",
       [](TestStation& st) { testing_support::WriteFile(st.DataDir + "TEMPORIX.INI", "[Stations]\r\n"); },
       "Fehler beim Lesen der Grundeinstellung", false},
      {"no station",
       [](TestStation& st) {
         testing_support::WriteFile(st.DataDir + "TEMPORIX.INI", "[Installation]\r\nAuswOffset=0\r\n");
       },
       "Keine Station definiert", false},
      {"MCR without reader option",
       [](TestStation& st) { st.WriteSettings({{"MCR", 1, "A", 0}, {"MR-350", 1, "B"}}); },
       "Keine MCR-Leser Definiert", true},
      {"two ports that cannot be opened",
       [](TestStation& st) {
         st.MapPort(5, st.DataDir + "missing-5");
         st.MapPort(6, st.DataDir + "missing-6");
         st.WriteLocal();
         st.WriteSettings({{"MCR", 6, "A"}, {"ZMCR", 5, "B"}, {"ZMCR", 6, "C"}, {"MCR", 5, "D"}});
       },
       "Comport 5" + std::string(texts::kPortNotOpened), true},
      {"master data that cannot be opened",
       [](TestStation& st) {
         st.WriteSettings({{"MCR", 1, "A"}});
         platform::DeleteFile(st.StammDir + st.MiniName());
         DeleteTree(st.StammDir);
         testing_support::WriteFile(st.DataDir + "STAMM", "no directory");
       },
       "Ministamm f\xFCr Station S1 nicht gefunden", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestStation st;
    st.Today = kMonday;
    st.WriteLocal();
    st.WritePersons({});
    c.setup(st);
    auto server = std::make_unique<TKorTerm>(TServerOptions{st.ProgramDir, {}}, clock, false);
    EXPECT_EQ(server->ErrorText(), kHead + c.error);
    EXPECT_TRUE(server->RestartPending());
    server.reset();
    if (c.logged) {
      EXPECT_THAT(st.LogLines(), ElementsAre("MCR-Server gestartet", "Fehler beim Starten: " + c.error,
                                             "MCR-Server beendet"));
    } else {
      EXPECT_FALSE(testing_support::Exists(st.LogPath()));
    }
  }
}

TEST(ServerStart, FailedPortKeepsReadersAndStartsNoThread) {
  platform::FakeClock clock(kMonday);
  TestStation st;
  st.Today = kMonday;
  SimPort port({1});
  st.MapPort(1, port.Device());
  st.MapPort(2, st.DataDir + "missing");
  st.WriteLocal();
  st.WriteSettings({{"MCR", 1, "A"}, {"MCR", 2, "B"}});
  st.WritePersons({});
  TKorTerm server(TServerOptions{st.ProgramDir, {}}, clock, false);
  EXPECT_EQ(server.ErrorText(), kHead + "Comport 2" + texts::kPortNotOpened);
  ASSERT_NE(server.Handler, nullptr);
  EXPECT_EQ(server.Handler->ReaderCount(), 2);
  // The reader on the port that opened is never polled.
  EXPECT_FALSE(port.WaitForPolls(1, 1, 700));
}

// --- access decision ----------------------------------------------------------

class AccessTest : public testing::Test {
 protected:
  void SetUp() override {
    st_.Today = kMonday;
    port_ = std::make_unique<SimPort>(std::vector<uint8_t>{1});
    st_.MapPort(1, port_->Device());
    st_.WriteLocal("AutoZutrV1=100\r\nAutoZutrB1=50\r\nAutoZutrV3=-10\r\nAutoZutrB3=-5\r\n");
    st_.WriteSettings({{"ZMCR", 1, "Tor"}});
    st_.WritePersons({});
    server_ = std::make_unique<TKorTerm>(TServerOptions{st_.ProgramDir, {}}, clock_, false);
    ASSERT_EQ(server_->ErrorText(), "");
  }
  void TearDown() override {
    server_.reset();
    port_.reset();
  }

  // Runs the decision for a known person (record 1) under the handler's lock,
  // as the polling thread would.
  bool Allowed(TDateTime when, int32_t badge = 4711, bool used = true) {
    MiniRecord rec;
    std::memset(&rec, 0, sizeof rec);
    rec.RecNr = used ? 1 : 0;
    rec.AuswNr = badge;
    rec.Used = used ? 1 : 0;
    bool allowed = false;
    server_->Handler->WithLock([&] { allowed = server_->CheckAccess(rec, 1, when); });
    return allowed;
  }

  platform::FakeClock clock_{kMonday};
  TestStation st_;
  std::unique_ptr<SimPort> port_;
  std::unique_ptr<TKorTerm> server_;
};

TEST_F(AccessTest, NoFilesMeansModelZeroAtMidnightOnly) {
  EXPECT_TRUE(Allowed(kMonday));
  EXPECT_FALSE(Allowed(kMonday + 1.0 / 1440));
  EXPECT_FALSE(Allowed(kMonday + 1439.0 / 1440));
}

TEST_F(AccessTest, RangesAdmitWithoutRecords) {
  // Range 1 is empty (lower bound above upper), range 3 holds -10..-5.
  EXPECT_FALSE(Allowed(kMonday + 0.5, 75, false));
  EXPECT_TRUE(Allowed(kMonday + 0.5, -7, false));
  EXPECT_TRUE(Allowed(kMonday + 0.5, -10, false));
  EXPECT_FALSE(Allowed(kMonday + 0.5, -4, false));
  EXPECT_FALSE(Allowed(kMonday + 0.5, 4711, false));
}

TEST_F(AccessTest, WindowBoundsAreInclusive) {
  TZutModRecord office = Model(0, 0);
  office.FromMinute[0] = 480;  // Monday 08:00 to 16:00
  office.ToMinute[0] = 960;
  st_.WritePlans(1, {{1, Plan(kMonday, 3)}});
  st_.WriteModels(1, {{3, office}});
  const struct {
    int hour, minute;
    bool allowed;
  } cases[] = {{7, 59, false}, {8, 0, true}, {12, 0, true}, {16, 0, true}, {16, 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.hour) + ":" + std::to_string(c.minute));
    EXPECT_EQ(Allowed(At(2026, 12, 14, c.hour, c.minute)), c.allowed);
  }
  // The same window is closed on Tuesday (its window is 0 to 0).
  EXPECT_FALSE(Allowed(At(2026, 12, 15, 12, 0)));
}

TEST_F(AccessTest, EveryMinuteOfTheDayAsACardReadStampsIt) {
  TZutModRecord office = Model(0, 0);
  // On this Monday, 08:04 and 16:03 are minutes whose booking time times 1440
  // falls a hair below the whole number: they sit on and just past the bounds.
  office.FromMinute[0] = 484;
  office.ToMinute[0] = 962;
  st_.WritePlans(1, {{1, Plan(kMonday, 3)}});
  st_.WriteModels(1, {{3, office}});
  // The booking time is the whole-minute count divided by 1440, as a card read stamps it.
  const int64_t first = MinuteOf(kMonday + 1.0 / 86400);
  for (int m = 0; m < 1440; ++m) {
    const TDateTime when = static_cast<double>(first + m) / 1440.0;
    ASSERT_EQ(Allowed(when), m >= 484 && m <= 962) << "minute " << m;
  }
}

TEST_F(AccessTest, DayTableAndSpecialDays) {
  // Model 1: Tuesday only; model 3: Sunday only; the special day window: only model 3.
  TZutModRecord tuesday = Model(1, 0);
  tuesday.FromMinute[1] = 0;
  tuesday.ToMinute[1] = 1439;
  TZutModRecord sunday_or_special = Model(1, 0);
  sunday_or_special.FromMinute[6] = 0;
  sunday_or_special.ToMinute[6] = 1439;
  sunday_or_special.FromMinute[7] = 600;
  sunday_or_special.ToMinute[7] = 700;
  st_.WriteModels(1, {{1, tuesday}, {3, sunday_or_special}});
  // From Monday: day 1 model 3, day 2 (Tuesday) special 0x83, day 7 (Sunday) 0x03; default 1.
  st_.WritePlans(1, {{1, Plan(kMonday, 1, {3, 0x83, 1, 1, 1, 1, 0x03})}});
  const struct {
    const char* name;
    TDateTime when;
    bool allowed;
  } cases[] = {
      {"before the start date: default (Tuesday model)", At(2026, 12, 8, 12, 0), true},
      {"day 1: model 3 on a Monday", At(2026, 12, 14, 12, 0), false},
      {"day 2: 0x83 is the special window, open", At(2026, 12, 15, 10, 30), true},
      {"day 2: 0x83 is the special window, closed", At(2026, 12, 15, 12, 0), false},
      {"day 7 = DayCount: model 3 on Sunday", At(2026, 12, 20, 23, 59), true},
      {"day 8: default again", At(2026, 12, 22, 12, 0), true},
      {"day 8 on a Monday: default closed", At(2026, 12, 21, 12, 0), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Allowed(c.when), c.allowed);
  }
}

TEST_F(AccessTest, ErrorsDeny) {
  st_.WriteModels(1, {{0, Model(0, 1439)}});
  EXPECT_TRUE(Allowed(kMonday + 0.5));
  // A record number beyond 9999 is an error of the plan file.
  MiniRecord rec;
  std::memset(&rec, 0, sizeof rec);
  rec.RecNr = 10000;
  rec.AuswNr = 4711;
  rec.Used = 1;
  bool allowed = true;
  server_->Handler->WithLock([&] { allowed = server_->CheckAccess(rec, 1, kMonday + 0.5); });
  EXPECT_FALSE(allowed);
  // A plan whose day count runs past its table keeps to the table.
  TZutPlanRecord odd = Plan(kMonday - 400, 0);
  odd.DayCount = 100000;
  st_.WritePlans(1, {{1, odd}});
  EXPECT_TRUE(Allowed(kMonday + 0.5));
}

}  // namespace
