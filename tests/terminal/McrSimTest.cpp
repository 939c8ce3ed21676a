// The reader emulator on its own, and the protocol against it over a
// pseudo-terminal: the whole way from TTermMCR through the port pool and the
// serial device to the emulated readers.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "terminal/CTermMCR.h"
#include "terminal/USerial.h"
#include "tests/terminal/ScriptedLine.h"
#include "tools/mcr-sim/SimCommand.h"
#include "tools/mcr-sim/SimEmulator.h"
#include "tools/mcr-sim/SimLine.h"
#include "tools/mcr-sim/SimRunner.h"

namespace {

using mcrsim::Command;
using mcrsim::Emulator;
using Steady = std::chrono::steady_clock;

// The worked example: a poll answered with badge 12345. The emulator must produce exactly the
// bytes of the scripted reply.
const char kWorkedTrace[] =
    "''Send     '#27#1#3#0'RV''#13''Recv OK  '#27#0#8#1'R'#0#0#0'09'#196' / '#1'R'#0#0#0'09'#196'";

// Each case sets up one reader, feeds one request and checks the exact response, the recorded
// answer label and the recorded frame. The frame starts at the first 1B, so leading noise is
// dropped. Bad request checksums, other addresses and a silent reader produce no bytes but are
// still recorded.
TEST(McrSimEmulator, AnswersRequests) {
  struct Case {
    const char* name;
    std::string setup;  // applied before the request
    std::string request, response, answer;
  } cases[] = {
      {"poll, nothing", "", "1B 01 03 00 52 56", "1B 00 04 01 52 00 57", "nothing"},
      {"poll, card", "card", "1B 01 03 00 52 56", "1B 00 08 01 52 00 00 00 30 39 C4", "card"},
      {"new card acknowledged", "", "1B 01 05 00 54 24 82 00", "1B 00 04 01 54 00 59", "ack"},
      {"negative answer acknowledged", "", "1B 01 04 00 51 00 56", "1B 00 04 01 51 00 56", "ack"},
      {"data 1B doubled", "", "1B 01 04 00 51 1B 1B 8C", "1B 00 04 01 51 00 56", "ack"},
      {"checksum 1B doubled", "", "1B 01 04 00 51 C5 1B 1B", "1B 00 04 01 51 00 56", "ack"},
      {"bad request checksum ignored", "", "1B 01 03 00 52 57", "", "bad-checksum"},
      {"other reader's request", "", "1B 05 03 00 52 5A", "", "foreign"},
      {"silent reader", "silent", "1B 01 03 00 52 56", "", "silent"},
      {"bad response checksum", "badsum", "1B 01 03 00 52 56", "1B 00 04 01 52 00 58", "nothing"},
      {"noise before a request", "", "00 FF 52 1B 01 03 00 52 56", "1B 00 04 01 52 00 57", "nothing"},
  };
  for (const Case& c : cases) {
    Emulator e({1});
    if (c.setup == "card") e.Present(1, 12345, false);
    if (c.setup == "silent") e.SetSilent(1, true);
    // With a bad checksum the response is otherwise normal, and only its last byte differs: 58
    // instead of 57.
    if (c.setup == "badsum") e.SetBadChecksum(1, true);
    e.Feed(Bytes(c.request));
    EXPECT_EQ(e.TakeOutput(), Bytes(c.response)) << c.name;
    auto requests = e.TakeRequests();
    ASSERT_EQ(requests.size(), 1u) << c.name;
    EXPECT_EQ(requests[0].answer, c.answer) << c.name;
    EXPECT_EQ(requests[0].frame, Bytes(c.request).substr(Bytes(c.request).find('\x1B'))) << c.name;
  }
}

// Present's last argument keeps the card reported on every poll; without it the card is reported
// once and then nothing. The recorded badge is signed, so 0xFFFFFFFE reads as -2.
TEST(McrSimEmulator, CardOnceOrRepeatedPerReader) {
  Emulator e({1, 2});
  const std::string poll1 = Bytes("1B 01 03 00 52 56"), poll2 = Bytes("1B 02 03 00 52 57");
  auto answer = [&](const std::string& poll) {
    e.Feed(poll);
    e.TakeOutput();
    return e.TakeRequests().at(0);
  };
  e.Present(1, 7, false);
  e.Present(2, 0xFFFFFFFEu, true);
  EXPECT_EQ(answer(poll1).badge, 7);
  EXPECT_EQ(answer(poll1).answer, "nothing");
  EXPECT_EQ(answer(poll2).badge, -2);
  EXPECT_EQ(answer(poll2).badge, -2);
  e.Remove(2);
  EXPECT_EQ(answer(poll2).answer, "nothing");
  // A badge whose bytes hold 1B is sent doubled.
  e.Present(1, 0x1B1B1B1Bu, false);
  e.Feed(poll1);
  // The comparison uses the emulator's own builder, which must double each 1B in the data 00 1B 1B
  // 1B 1B.
  EXPECT_EQ(e.TakeOutput(), Emulator::BuildResponse(1, 'R', Bytes("00 1B 1B 1B 1B")));
}

// A partial request followed by ResetReceiver must not merge with the bytes of the next request.
TEST(McrSimEmulator, ResetForgetsAPartRequest) {
  Emulator e({1});
  e.Feed(Bytes("1B 01 03"));
  e.ResetReceiver();
  e.Feed(Bytes("1B 01 03 00 52 56"));
  EXPECT_EQ(e.TakeOutput(), Bytes("1B 00 04 01 52 00 57"));
}

// For each good line every field is compared, so fields a command does not use must stay zero or
// false. sleep stores its milliseconds in count, wait takes an address and an optional count that
// defaults to 1, a badge of -1 wraps to 0xFFFFFFFF, and blank or # lines parse as None.
TEST(McrSimCommand, Parses) {
  struct Good {
    std::string line;
    Command::Kind kind;
    uint8_t address;
    uint32_t badge, count;
    bool on;
    std::string bytes;
  } good[] = {
      {"card 1 12345", Command::Kind::Card, 1, 12345, 0, false, ""},
      {"  repeat 2 4294967295 ", Command::Kind::Repeat, 2, 0xFFFFFFFFu, 0, false, ""},
      {"card 3 -1", Command::Kind::Card, 3, 0xFFFFFFFFu, 0, false, ""},
      {"remove 255", Command::Kind::Remove, 255, 0, 0, false, ""},
      {"silent 1 on", Command::Kind::Silent, 1, 0, 0, true, ""},
      {"badsum 1 off", Command::Kind::BadSum, 1, 0, 0, false, ""},
      {"noise 1b 00 FF", Command::Kind::Noise, 0, 0, 0, false, Bytes("1B 00 FF")},
      {"flood on", Command::Kind::Flood, 0, 0, 0, true, ""},
      {"wait 1", Command::Kind::Wait, 1, 0, 1, false, ""},
      {"wait 1 3", Command::Kind::Wait, 1, 0, 3, false, ""},
      {"sleep 250", Command::Kind::Sleep, 0, 0, 250, false, ""},
      {"quit", Command::Kind::Quit, 0, 0, 0, false, ""},
      {"", Command::Kind::None, 0, 0, 0, false, ""},
      {"# comment", Command::Kind::None, 0, 0, 0, false, ""},
  };
  for (const Good& g : good) {
    Command c;
    std::string error;
    ASSERT_TRUE(mcrsim::ParseCommand(g.line, &c, &error)) << g.line << ": " << error;
    EXPECT_EQ(c.kind, g.kind) << g.line;
    EXPECT_EQ(c.address, g.address) << g.line;
    EXPECT_EQ(c.badge, g.badge) << g.line;
    EXPECT_EQ(c.count, g.count) << g.line;
    EXPECT_EQ(c.on, g.on) << g.line;
    EXPECT_EQ(c.bytes, g.bytes) << g.line;
  }
  // Rejected lines cover missing arguments, addresses outside 1 to 255, badges above 32 bits, bad
  // on/off words, malformed noise bytes, negative sleeps, a zero wait count, extra words and
  // unknown commands. Each must also fill in an error text.
  for (const char* bad : {"card", "card 1", "card 0 5", "card 256 5", "card 1 x", "card 1 4294967296",
                          "silent 1 yes", "noise", "noise 123", "noise zz", "sleep", "sleep -1",
                          "wait 1 0", "quit now", "fly 1"}) {
    Command c;
    std::string error;
    EXPECT_FALSE(mcrsim::ParseCommand(bad, &c, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

// The protocol in memory against the emulator: what the tests and benchmarks
// without a device use.
TEST(McrSimLine, PollsInMemory) {
  // EmulatorLine connects the terminal to the emulator in memory, with no clock passed. The
  // repeating card gives arm, new card, repeat: 0, 12345, 0.
  Emulator e({1});
  mcrsim::EmulatorLine line(e);
  TTermMCR term(0, 1, 1, &line);
  std::vector<std::string> log;
  term.OnLog = [&](TTerm*, const std::string& text) { log.push_back(text); };
  e.Present(1, 12345, true);
  EXPECT_EQ(term.Poll(), 0);
  EXPECT_EQ(log.at(0), kWorkedTrace);
  EXPECT_EQ(term.Poll(), 12345);
  EXPECT_EQ(term.Poll(), 0);
}

// The emulator on a pseudo-terminal, and a reader polled through the port pool.
class McrSimPty : public ::testing::Test {
 protected:
  // Any port number works, because the pool's name function returns the emulator's device for
  // every port.
  static constexpr int32_t kPort = 4;

  void SetUp() override { Begin({1}); }

  // The simulator is opened before its device path is read. The global pool is then built on that
  // path and opens the port, and only after that is the emulator started.
  void Begin(std::vector<uint8_t> addresses) {
    mcrsim::SimOptions options;
    options.addresses = std::move(addresses);
    options.record = true;
    sim = std::make_unique<mcrsim::Simulator>(options);
    ASSERT_EQ(sim->Open(), 0);
    std::string device = sim->DevicePath();
    SerialConnection = std::make_unique<TSerialConnection>([device](int32_t) { return device; });
    ASSERT_GT(SerialConnection->OpenPort(kPort, 9600), 0);
    sim->Start();
  }

  void TearDown() override {
    // The simulator is destroyed before the pool that holds its device open.
    sim.reset();
    SerialConnection.reset();
  }

  void Do(const std::string& command) {
    // Sync must confirm within its limit of 5000 that the emulator has applied the command, so the
    // next poll sees its effect.
    sim->Command(command);
    ASSERT_TRUE(sim->Sync(5000)) << command;
  }

  // The requests the emulator saw since the last call, as "R", "T 24 82".
  std::vector<std::string> Seen() {
    // Each request is rendered as its command letter followed by each data byte in hex. seen_
    // counts the requests already returned, so each call yields only new ones.
    std::vector<std::string> out;
    auto all = sim->Requests();
    for (size_t i = seen_; i < all.size(); ++i) {
      std::string s(1, static_cast<char>(all[i].command));
      for (char c : all[i].data) {
        char buf[4];
        std::snprintf(buf, sizeof buf, " %02X", static_cast<uint8_t>(c));
        s += buf;
      }
      out.push_back(s);
    }
    seen_ = all.size();
    return out;
  }

  std::unique_ptr<mcrsim::Simulator> sim;
  size_t seen_ = 0;
};

// The Poll sequence runs against a real pseudo-terminal: arm, a new card acknowledged with T 24
// 82, a repeat acknowledged with T 04 82. After that, removing the card re-arms the terminal, and
// a card that is not repeating is reported once.
TEST_F(McrSimPty, PollsWithArmingAcknowledgementAndRepeats) {
  TTermMCR term(0, kPort, 1);
  std::vector<std::string> log;
  term.OnLog = [&](TTerm*, const std::string& text) { log.push_back(text); };
  Do("repeat 1 12345");
  EXPECT_EQ(term.Poll(), 0);  // arms only
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0], kWorkedTrace);
  EXPECT_EQ(Seen(), (std::vector<std::string>{"R"}));

  EXPECT_EQ(term.Poll(), 12345);
  EXPECT_EQ(Seen(), (std::vector<std::string>{"R", "T 24 82"}));
  EXPECT_EQ(term.Poll(), 0);
  EXPECT_EQ(Seen(), (std::vector<std::string>{"R", "T 04 82"}));

  Do("remove 1");
  EXPECT_EQ(term.Poll(), 0);
  EXPECT_EQ(term.LastBadge, -1);
  Do("card 1 12345");
  EXPECT_EQ(term.Poll(), 12345);
  EXPECT_EQ(term.Poll(), 0);  // the card was reported once
  EXPECT_EQ(term.LastBadge, -1);
  Seen();

  // Seen() was drained just above, so only these two commands show.
  EXPECT_EQ(term.SendCommand('Q', std::string(1, '\0')), 0);
  EXPECT_EQ(term.SendCommand('T', "\x90\x94"), 0);
  EXPECT_EQ(Seen(), (std::vector<std::string>{"Q 00", "T 90 94"}));
}

// Each fault must fail the poll within 2.5 s instead of hanging, and switching it off must make
// the next poll succeed. Afterwards, noise that holds a broken frame must not stop the next card
// from being found.
TEST_F(McrSimPty, FaultsMakeThePollFailAndRecover) {
  TTermMCR term(0, kPort, 1);
  ASSERT_EQ(term.Poll(), 0);
  struct Case {
    const char* on;
    const char* off;
  } cases[] = {{"silent 1 on", "silent 1 off"}, {"badsum 1 on", "badsum 1 off"}};
  for (const Case& c : cases) {
    Do(c.on);
    auto start = Steady::now();
    EXPECT_EQ(term.Poll(), -1) << c.on;
    EXPECT_LT(Steady::now() - start, std::chrono::milliseconds(2500)) << c.on;
    Do(c.off);
    EXPECT_EQ(term.Poll(), 0) << c.off;
  }
  Do("noise 1b 00 08 02 52 ff 52 1b");  // garbage and a broken frame on the line
  Do("repeat 1 99");
  EXPECT_EQ(term.Poll(), 99);
}

// With the reader silent and the line flooded, only the exchange's two-second limit can end the
// poll, hence the 1.9 to 3 s window.
TEST_F(McrSimPty, EndlessNoiseEndsTheExchangeAfterTwoSeconds) {
  TTermMCR term(0, kPort, 1);
  Do("silent 1 on");
  Do("flood on");
  auto start = Steady::now();
  EXPECT_EQ(term.Poll(), -1);
  auto took = Steady::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::milliseconds(3000));
  Do("flood off");
}

// Once the emulator stops, each poll must fail, and both together must take less than 5 s.
TEST_F(McrSimPty, VanishedEmulatorFailsThePollWithoutHanging) {
  TTermMCR term(0, kPort, 1);
  ASSERT_EQ(term.Poll(), 0);
  sim->Stop();
  auto start = Steady::now();
  EXPECT_EQ(term.Poll(), -1);
  EXPECT_EQ(term.Poll(), -1);
  EXPECT_LT(Steady::now() - start, std::chrono::milliseconds(5000));
}

TEST_F(McrSimPty, ReadersShareOnePort) {
  // TearDown and Begin replace the one-reader setup with readers 1 and 2 on one port. Each
  // terminal takes only frames with its own address, so reader 1 reports nothing while reader 2
  // reports 4711.
  TearDown();
  Begin({1, 2});
  TTermMCR one(0, kPort, 1), two(1, kPort, 2);
  ASSERT_EQ(one.Poll(), 0);
  ASSERT_EQ(two.Poll(), 0);
  Do("repeat 2 4711");
  EXPECT_EQ(one.Poll(), 0);
  EXPECT_EQ(two.Poll(), 4711);
  EXPECT_EQ(one.LastBadge, -1);
}

}  // namespace
