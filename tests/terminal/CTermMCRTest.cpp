/*
 * Tests TTermMCR against a ScriptedLine on a FakeClock, so every byte and every millisecond is
 * fixed by the test. The static frame builder and TTerm::ToPrintable are checked first. Exchange
 * is then fed scripted replies to show how a response is found, unescaped and checksummed. Poll is
 * walked through a series of card reports to show arming, acknowledgement and repeat suppression,
 * all kept in LastBadge. The line answers each Send with the next queued Reply, so a test must
 * queue replies in the order the terminal sends its requests.
 */
#include "terminal/CTermMCR.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/FakeClock.h"
#include "tests/terminal/ScriptedLine.h"

namespace {

// Request frames are 1B, address, L, 00, command, data and then the low byte of the sum of the
// bytes after the 1B: here 01+03+00+52 = 0x56.
const std::string kPollRequest = Bytes("1B 01 03 00 52 56");
// Responses put 00 after the 1B and the reader address after L. This one carries 00 and the badge
// bytes 00 00 30 39, which is 12345. Its sum is 08+01+52+00+00+00+30+39 = 0xC4.
const std::string kCard12345 = Bytes("1B 00 08 01 52 00 00 00 30 39 C4");
const std::string kNothing = Bytes("1B 00 04 01 52 00 57");
// Reply to a 'T' request, queued wherever Poll is expected to send an acknowledgement after the
// card report.
const std::string kAckT = Bytes("1B 00 04 01 54 00 59");

// A card report for `badge` from reader 1.
std::string CardReply(uint32_t badge) {
  // The data is a 00 followed by the badge, high byte first, so CardReply(12345) yields 00 00 00
  // 30 39.
  std::string data = {0, static_cast<char>(badge >> 24), static_cast<char>(badge >> 16),
                      static_cast<char>(badge >> 8), static_cast<char>(badge)};
  // The sum starts from the header bytes it covers. L is fixed at 8 because the data is always
  // five bytes.
  unsigned sum = 8 + 1 + 'R';
  std::string out = Bytes("1B 00 08 01 52");
  for (char c : data) {
    out += c;
    // A data byte 1B is sent twice but enters the sum once, matching what Exchange accepts in the
    // "data byte 1B arrives doubled" case.
    if (c == 0x1B) out += c;
    sum += static_cast<uint8_t>(c);
  }
  // Only the low byte of the sum is sent, and it is doubled as well when it equals 1B.
  out += static_cast<char>(sum);
  if (static_cast<uint8_t>(sum) == 0x1B) out += static_cast<char>(sum);
  return out;
}

// Members are built in declaration order. The clock therefore exists before the line and terminal
// that take it, and the line exists before the terminal that sends through it. Reordering them
// would pass objects that are not yet constructed.
struct Reader {
  platform::FakeClock clock;
  ScriptedLine line{&clock};
  // Port 3 and reader address 1: CollectsResponses checks the port each Send used, and every
  // expected request carries address 01.
  TTermMCR term{0, 3, 1, &line, clock};
  std::vector<std::string> log;
  Reader() {
    // Collects every trace line and checks that the terminal names itself as the sender.
    term.OnLog = [this](TTerm* sender, const std::string& text) {
      EXPECT_EQ(sender, &term);
      log.push_back(text);
    };
  }
};

// The new-card case sums 01+05+00+54+24+82 = 0x100, so only 00 is sent. The last two cases cover
// the 1B escape in the data and in the checksum.
TEST(TermMCR, BuildsRequestFrames) {
  struct Case {
    const char* name;
    uint8_t address, cmd;
    std::string data, frame;
  } cases[] = {
      {"poll", 1, 'R', "", "1B 01 03 00 52 56"},
      {"new card", 1, 'T', Bytes("24 82"), "1B 01 05 00 54 24 82 00"},
      {"repeated card", 1, 'T', Bytes("04 82"), "1B 01 05 00 54 04 82 E0"},
      {"positive answer 2", 1, 'T', Bytes("90 94"), "1B 01 05 00 54 90 94 7E"},
      {"negative answer", 1, 'Q', Bytes("00"), "1B 01 04 00 51 00 56"},
      {"poll of reader 2", 2, 'R', "", "1B 02 03 00 52 57"},
      // L counts the 1B once; the checksum takes both copies: 01+04+00+51+1B+1B = 0x8C.
      {"data byte 1B doubled", 1, 'Q', Bytes("1B"), "1B 01 04 00 51 1B 1B 8C"},
      // 01+04+00+51+C5 = 0x11B: a checksum of 1B is doubled too.
      {"checksum 1B doubled", 1, 'Q', Bytes("C5"), "1B 01 04 00 51 C5 1B 1B"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TTermMCR::BuildRequest(c.address, c.cmd, c.data), Bytes(c.frame)) << c.name;
  }
}

// Bytes from 0x20 through 0x7F are gathered into quoted runs, and every other byte becomes # and
// its decimal value. Text that already holds # or a quote therefore passes through unchanged
// inside the quotes.
TEST(TermMCR, ToPrintable) {
  struct Case {
    std::string text, printable;
  } cases[] = {
      {"", ""},
      {"AB", "'AB'"},
      {Bytes("1B"), "#27"},
      {"Send     " + Bytes("1B 01 03 00 52 56"), "'Send     '#27#1#3#0'RV'"},
      {Bytes("1F 20 7F 80 FF"), "#31' \x7F'#128#255"},  // 0x7F counts as printable
      {"it's", "'it's'"},                                 // quotes are not doubled
      {"#13", "'#13'"},
  };
  for (const Case& c : cases) EXPECT_EQ(TTerm::ToPrintable(c.text), c.printable) << c.printable;
}

// Each case sends one poll. Exchange returns 0 for a valid frame addressed to reader 1 and
// answering 'R', and 1 otherwise. The payload runs from the address byte through the checksum,
// with each 1B pair collapsed to one byte. Frames for another reader or another command are
// skipped.
TEST(TermMCR, CollectsResponses) {
  struct Case {
    const char* name;
    std::string reply;
    int32_t result;
    std::string payload;
    size_t left;  // bytes left unread on the line
  } cases[] = {
      {"worked example", kCard12345, 0, Bytes("01 52 00 00 00 30 39 C4"), 0},
      {"nothing to report", kNothing, 0, Bytes("01 52 00 57"), 0},
      {"noise before the header", Bytes("FF 00 1B 1B 00 01") + kCard12345, 0,
       Bytes("01 52 00 00 00 30 39 C4"), 0},
      {"frame of another reader first", Bytes("1B 00 04 02 52 00 58") + kNothing, 0,
       Bytes("01 52 00 57"), 0},
      {"frame with another command first", kAckT + kNothing, 0, Bytes("01 52 00 57"), 0},
      {"data byte 1B arrives doubled", Bytes("1B 00 04 01 52 1B 1B 72"), 0, Bytes("01 52 1B 72"), 0},
      {"two data bytes 1B", Bytes("1B 00 05 01 52 1B 1B 1B 1B 8E"), 0, Bytes("01 52 1B 1B 8E"), 0},
      {"checksum 1B: its second copy stays on the line", Bytes("1B 00 04 01 52 C4 1B 1B"), 0,
       Bytes("01 52 C4 1B"), 1},
      {"following frame is not read", kNothing + kNothing, 0, Bytes("01 52 00 57"), 7},
      {"header with L = 3 is no header", Bytes("1B 00 03 01 52 56"), 1, "", 0},
      {"wrong checksum", Bytes("1B 00 08 01 52 00 00 00 30 39 C5"), 1,
       Bytes("01 52 00 00 00 30 39 C5"), 0},
      {"truncated frame", Bytes("1B 00 08 01 52 00 00 00"), 1, Bytes("01 52 00 00 00"), 0},
      // A frame cut short is judged on what was stored, and this part happens to add up.
      {"truncated frame that adds up", Bytes("1B 00 08 01 52 00 57"), 0, Bytes("01 52 00 57"), 0},
      {"silence", "", 1, "", 0},
      {"garbage only", Bytes("00 FF 1B 1B 52 01 00 13 37"), 1, "", 0},
  };
  for (const Case& c : cases) {
    Reader r;
    r.line.Reply(c.reply);
    // The payload starts non-empty, so the silence, garbage and L = 3 cases show that Exchange
    // clears it when no frame is stored.
    std::string payload = "stale";
    EXPECT_EQ(r.term.Exchange('R', "", payload), c.result) << c.name;
    EXPECT_EQ(payload, c.payload) << c.name;
    // Exchange stops reading at the checksum, so a following frame, or the second copy of a
    // doubled checksum, stays queued.
    EXPECT_EQ(r.line.Left(), c.left) << c.name;
    ASSERT_EQ(r.line.sent.size(), 1u) << c.name;
    EXPECT_EQ(r.line.sent[0], kPollRequest) << c.name;
    EXPECT_EQ(r.line.ports[0], 3) << c.name;
  }
}

// The 1B left from the doubled checksum sits in front of the second reply. The next exchange must
// pass over it while looking for a header and still store the full card frame.
TEST(TermMCR, LeftoverEscapeIsSkippedByTheNextExchange) {
  Reader r;
  r.line.Reply(Bytes("1B 00 04 01 52 C4 1B 1B"));
  r.line.Reply(kCard12345);
  std::string payload;
  ASSERT_EQ(r.term.Exchange('R', "", payload), 0);
  ASSERT_EQ(r.term.Exchange('R', "", payload), 0);
  EXPECT_EQ(payload, Bytes("01 52 00 00 00 30 39 C4"));
}

// The expected text shows the whole exchange on one log line: the request after Send, a #13, then
// Recv OK, the raw response, ' / ' and the stored payload.
TEST(TermMCR, TracesTheWorkedExampleByteForByte) {
  Reader r;
  r.line.Reply(kCard12345);
  std::string payload;
  ASSERT_EQ(r.term.Exchange('R', "", payload), 0);
  ASSERT_EQ(r.log.size(), 1u);
  EXPECT_EQ(r.log[0],
            "''Send     '#27#1#3#0'RV''#13''Recv OK  '#27#0#8#1'R'#0#0#0'09'#196' / '#1'R'#0#0#0'09'#196'");
}

TEST(TermMCR, TracesFailuresAndRetries) {
  {
    // A reader that never answers gives an error trace and a second line counting 50 retries. With
    // hold empty receives before the reply, the retry line appears only from two misses upward,
    // and then it carries that count.
    Reader r;  // silent reader: 50 misses
    std::string payload;
    ASSERT_EQ(r.term.Exchange('R', "", payload), 1);
    ASSERT_EQ(r.log.size(), 2u);
    EXPECT_EQ(r.log[0], "''Send     '#27#1#3#0'RV''#13''Recv Err  / ''");
    EXPECT_EQ(r.log[1], "''Recv     Retry 50''");
  }
  struct Case {
    int hold;
    size_t lines;
  } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 2}};
  for (const Case& c : cases) {
    Reader r;
    r.line.hold = c.hold;
    r.line.Reply(kNothing);
    std::string payload;
    ASSERT_EQ(r.term.Exchange('R', "", payload), 0);
    ASSERT_EQ(r.log.size(), c.lines) << c.hold;
    if (c.lines == 2) {
      EXPECT_EQ(r.log[1], "''Recv     Retry " + std::to_string(c.hold) + "''");
    }
  }
}

// With OnLog unset the exchange still succeeds, so a trace receiver is optional.
TEST(TermMCR, NoTraceWithoutReceiver) {
  platform::FakeClock clock;
  ScriptedLine line(&clock);
  TTermMCR term(0, 1, 1, &line, clock);
  line.Reply(kCard12345);
  std::string payload;
  EXPECT_EQ(term.Exchange('R', "", payload), 0);
}

// Poll turns a failed exchange into -1. Giving up at the 50th miss bounds a silent reader at 510
// fake milliseconds.
TEST(TermMCR, SilentReaderEndsAfterFiftyMissesInARow) {
  Reader r;
  const uint32_t start = r.clock.Ticks();
  EXPECT_EQ(r.term.Poll(), -1);
  EXPECT_EQ(r.line.misses, 50);
  // 20 ms before the first receive, 10 ms after each miss but the last.
  EXPECT_EQ(r.clock.Ticks() - start, 20u + 49u * 10u);
}

// A line that never stops delivering bytes never produces a miss, so only the time limit ends the
// exchange. One extra millisecond is allowed because each noise byte advances the clock by 1.
TEST(TermMCR, EndlessByteStreamEndsTheExchangeAfterTwoSeconds) {
  Reader r;
  r.line.endless = true;  // one noise byte per millisecond, never a header
  const uint32_t start = r.clock.Ticks();
  std::string payload;
  EXPECT_EQ(r.term.Exchange('R', "", payload), 1);
  EXPECT_TRUE(payload.empty());
  EXPECT_GE(r.clock.Ticks() - start, TTermMCR::kExchangeLimitMs);
  EXPECT_LE(r.clock.Ticks() - start, TTermMCR::kExchangeLimitMs + 1);
  ASSERT_FALSE(r.log.empty());
  EXPECT_NE(r.log[0].find("Recv Err "), std::string::npos);

  // Clearing endless and queuing a reply shows that nothing left from the aborted exchange blocks
  // the next one.
  r.line.endless = false;
  r.line.Reply(kNothing);
  EXPECT_EQ(r.term.Poll(), 0);  // the next exchange works again
}

// L is one byte holding the data length plus 3. So 252 data bytes give L = 255, and 253 bytes are
// refused before anything is sent.
TEST(TermMCR, RefusesTooMuchData) {
  Reader r;
  std::string payload;
  EXPECT_EQ(r.term.Exchange('T', std::string(253, 'x'), payload), 1);
  EXPECT_TRUE(r.line.sent.empty());
  r.line.Reply(kAckT);
  EXPECT_EQ(r.term.Exchange('T', std::string(252, 'x'), payload), 0);
  ASSERT_EQ(r.line.sent.size(), 1u);
  EXPECT_EQ(static_cast<uint8_t>(r.line.sent[0][2]), 255);
}

// LastBadge carries the state between polls: -1 is armed, and a badge is the card last reported. A
// fresh terminal's first report only arms it. After that a new badge is returned and acknowledged
// with T 24 82. The same badge again returns 0 and is acknowledged with T 04 82. A nothing report
// re-arms, a failed poll changes nothing, and badge 0 sends no acknowledgement.
TEST(TermMCR, PollArmsAcknowledgesAndSuppressesRepeats) {
  Reader r;
  struct Step {
    const char* what;
    std::string reply;
    int64_t result;
    int64_t last_badge;
    std::vector<std::string> sent;  // requests of this poll
  } steps[] = {
      {"first report only arms", kCard12345, 0, -1, {"1B 01 03 00 52 56"}},
      {"same card again is new", kCard12345, 12345, 12345, {"1B 01 03 00 52 56", "1B 01 05 00 54 24 82 00"}},
      {"repeat", kCard12345, 0, 12345, {"1B 01 03 00 52 56", "1B 01 05 00 54 04 82 E0"}},
      {"repeat again", kCard12345, 0, 12345, {"1B 01 03 00 52 56", "1B 01 05 00 54 04 82 E0"}},
      {"nothing", kNothing, 0, -1, {"1B 01 03 00 52 56"}},
      {"same card after a gap is new", kCard12345, 12345, 12345,
       {"1B 01 03 00 52 56", "1B 01 05 00 54 24 82 00"}},
      {"failed poll keeps the state", "", -1, 12345, {"1B 01 03 00 52 56"}},
      {"still a repeat", kCard12345, 0, 12345, {"1B 01 03 00 52 56", "1B 01 05 00 54 04 82 E0"}},
      {"another card", CardReply(777), 777, 777, {"1B 01 03 00 52 56", "1B 01 05 00 54 24 82 00"}},
      {"badge 0 is ignored", CardReply(0), 0, 777, {"1B 01 03 00 52 56"}},
      // Card serials are unsigned: bit 31 set is a badge like any other.
      {"bit 31 set", CardReply(0x80000001u), 2147483649, 2147483649,
       {"1B 01 03 00 52 56", "1B 01 05 00 54 24 82 00"}},
      {"the highest serial", CardReply(0xFFFFFFFFu), 4294967295, 4294967295,
       {"1B 01 03 00 52 56", "1B 01 05 00 54 24 82 00"}},
      {"its repeat", CardReply(0xFFFFFFFFu), 0, 4294967295,
       {"1B 01 03 00 52 56", "1B 01 05 00 54 04 82 E0"}},
  };
  for (const Step& s : steps) {
    r.line.sent.clear();
    r.line.Reply(s.reply);
    // Steps that expect a second request get a scripted T reply, so that exchange succeeds too.
    if (s.sent.size() > 1) r.line.Reply(kAckT);
    EXPECT_EQ(r.term.Poll(), s.result) << s.what;
    EXPECT_EQ(r.term.LastBadge, s.last_badge) << s.what;
    std::vector<std::string> expected;
    for (const std::string& f : s.sent) expected.push_back(Bytes(f));
    EXPECT_EQ(r.line.sent, expected) << s.what;
  }
  // Each new card was logged once, in quotes.
  std::vector<std::string> cards;
  // Only new-card reports contain that word, one per returned badge, printed as unsigned values.
  for (const std::string& line : r.log) {
    if (line.find("Ausweis") != std::string::npos) cards.push_back(line);
  }
  EXPECT_EQ(cards, (std::vector<std::string>{"'Ausweis gelesen: 12345'", "'Ausweis gelesen: 12345'",
                                             "'Ausweis gelesen: 777'",
                                             "'Ausweis gelesen: 2147483649'",
                                             "'Ausweis gelesen: 4294967295'"}));
}

// A fresh terminal whose first report is nothing goes straight to armed, so the next card is
// returned at once instead of only arming.
TEST(TermMCR, FreshReaderReportingNothingIsArmed) {
  Reader r;
  r.line.Reply(kNothing);
  EXPECT_EQ(r.term.Poll(), 0);
  EXPECT_EQ(r.term.LastBadge, -1);
  r.line.Reply(kCard12345);
  r.line.Reply(kAckT);
  EXPECT_EQ(r.term.Poll(), 12345);
}

TEST(TermMCR, AcknowledgementFollowsTheResponseAfterAPause) {
  Reader r;
  // Setting LastBadge to -1 by hand arms the terminal, so the very first poll already sends the
  // acknowledgement whose timing is measured.
  r.term.LastBadge = -1;
  r.line.Reply(kCard12345);
  r.line.Reply(kAckT);
  ASSERT_EQ(r.term.Poll(), 12345);
  ASSERT_EQ(r.line.sent_at.size(), 2u);
  // 20 ms after the request, then 100 ms before the acknowledgement.
  EXPECT_EQ(r.line.sent_at[1] - r.line.sent_at[0], 120u);
}

// SendCommand passes on the Exchange result. The second call has no scripted reply left, so it
// still sends its frame but returns 1.
TEST(TermMCR, SendCommandAnswersTheExchangeResult) {
  Reader r;
  r.line.Reply(Bytes("1B 00 04 01 51 00 56"));
  EXPECT_EQ(r.term.SendCommand('Q', Bytes("00")), 0);
  EXPECT_EQ(r.line.sent.back(), Bytes("1B 01 04 00 51 00 56"));
  EXPECT_EQ(r.term.SendCommand('T', Bytes("90 94")), 1);
  EXPECT_EQ(r.line.sent.back(), Bytes("1B 01 05 00 54 90 94 7E"));
}

TEST(TermMCR, WithoutAPortPoolAnExchangeFails) {
  // SerialConnection is the global port pool. With it reset and no line given, Poll fails, and
  // LastBadge keeps the 0 a failed poll never changes.
  SerialConnection.reset();
  platform::FakeClock clock;
  TTermMCR term(0, 1, 1, nullptr, clock);
  EXPECT_EQ(term.Poll(), -1);
  EXPECT_EQ(term.LastBadge, 0);
}

}  // namespace
