/*
 * Drives one MCR reader over a serial line. BuildRequest frames a command; Exchange sends it and
 * rebuilds the response from single received bytes, undoubling 0x1B and checking the sum. Poll, or
 * PollRequest followed by Acknowledge after kAckPauseMs, turns a poll response into a badge number
 * and suppresses repeats through LastBadge. Every exchange that gets as far as sending bumps the
 * reader's counters, and is traced when OnLog is set.
 */
#include "terminal/CTermMCR.h"

namespace {

constexpr char kCardReadText[] = "Ausweis gelesen: ";

// The last five bytes of `raw` are a response header from `address` for `cmd`;
// answers its L, or 0.
uint8_t HeaderLength(const std::string& raw, uint8_t address, uint8_t cmd) {
  // Looks at the tail of `raw` after each byte, so noise before the header is skipped. Example: a
  // tail of 1B 00 08 02 52 for address 2 and 'R' answers 8, while an L of 3 or less counts as no
  // header.
  if (raw.size() < 5) return 0;
  auto at = [&](size_t back) { return static_cast<uint8_t>(raw[raw.size() - back]); };
  if (at(5) != TTermMCR::kEsc || at(4) != 0x00 || at(3) <= 3 || at(2) != address || at(1) != cmd)
    return 0;
  return at(3);
}

// The sum starts at the payload length, which equals the response's L, so it covers L, address,
// command and data. Example: payload 02 52 57 passes, because 3+0x02+0x52 = 0x57. An empty payload
// fails.
bool ChecksumOk(const std::string& payload) {
  if (payload.empty()) return false;
  unsigned sum = static_cast<unsigned>(payload.size());
  for (size_t i = 0; i + 1 < payload.size(); ++i) sum += static_cast<uint8_t>(payload[i]);
  return static_cast<uint8_t>(sum) == static_cast<uint8_t>(payload.back());
}

}  // namespace

TTermMCR::TTermMCR(int32_t term_index, int32_t port_no, uint8_t address, TSerialLine* line,
                   platform::Clock& clock)
    : TTerm(term_index, port_no, address), line_(line), clock_(clock) {}

// Looked up on each call, so an exchange made while the pool does not exist gets null, which
// Exchange treats as a line that never answers.
TSerialLine* TTermMCR::Line() const { return line_ != nullptr ? line_ : SerialConnection.get(); }

std::string TTermMCR::BuildRequest(uint8_t Address, uint8_t Cmd, const std::string& Data) {
  std::string frame;
  frame.reserve(Data.size() * 2 + 8);
  frame += static_cast<char>(kEsc);
  frame += static_cast<char>(Address);
  // L counts the undoubled data plus 3; kMaxData keeps that within one byte.
  frame += static_cast<char>(Data.size() + 3);
  frame += '\0';
  frame += static_cast<char>(Cmd);
  for (char c : Data) {
    frame += c;
    if (static_cast<uint8_t>(c) == kEsc) frame += c;
  }
  unsigned sum = 0;
  // Summed over the frame as built, from the address on. Example: address 2, 'R' and no data give
  // 1B 02 03 00 52 57.
  for (size_t i = 1; i < frame.size(); ++i) sum += static_cast<uint8_t>(frame[i]);
  frame += static_cast<char>(sum);
  if (static_cast<uint8_t>(sum) == kEsc) frame += static_cast<char>(kEsc);
  return frame;
}

int32_t TTermMCR::Exchange(uint8_t Cmd, const std::string& Data, std::string& Payload,
                           int MissLimit) {
  Payload.clear();
  if (Data.size() > kMaxData) return 1;
  TSerialLine* line = Line();
  // The deadline counts from before the send, so the 20 ms pause and all waiting share
  // kExchangeLimitMs.
  const uint32_t start = clock_.Ticks();
  const std::string request = BuildRequest(Address, Cmd, Data);
  if (line != nullptr) line->Send(PortNo, request);
  clock_.Sleep(20);

  std::string raw;
  int remaining = 0;        // frame bytes still expected after the header
  bool esc_stored = false;  // the last stored byte was a 0x1B that may be doubled
  int misses = 0, misses_in_row = 0;
  while (clock_.Ticks() - start < kExchangeLimitMs) {
    uint8_t b = 0;
    // Each failed receive sleeps 10 ms, and MissLimit failures in a row end the wait; at the
    // default of 50 that is at least half a second of silence.
    if (line == nullptr || line->ReceiveByte(PortNo, b) != 0) {
      ++misses;
      if (++misses_in_row >= MissLimit) break;
      clock_.Sleep(10);
      continue;
    }
    misses_in_row = 0;
    raw += static_cast<char>(b);
    // Until a header is matched, each byte only grows `raw`. A match seeds Payload with address
    // and command and expects L-2 more stored bytes, so Payload ends up L bytes long.
    if (remaining == 0) {
      if (uint8_t len = HeaderLength(raw, Address, Cmd)) {
        Payload = {static_cast<char>(Address), static_cast<char>(Cmd)};
        remaining = len - 2;
        esc_stored = false;
      }
    } else if (esc_stored && b == kEsc) {
      esc_stored = false;  // second half of a doubled 0x1B
    } else {
      Payload += static_cast<char>(b);
      esc_stored = b == kEsc;
      --remaining;
    }
    // Stops as soon as the checksum byte is stored; any later bytes are left for later receive
    // calls.
    if (!Payload.empty() && remaining == 0) break;
  }

  // An incomplete frame is checked the same way, with its last stored byte taken as the sum. An
  // empty Payload counts as a timeout, anything else as a frame error.
  const int32_t result = ChecksumOk(Payload) ? 0 : 1;
  TReaderCounters::Bump(Counters.Exchanges);
  if (result == 0) {
    TReaderCounters::Bump(Counters.Answered);
  } else {
    TReaderCounters::Bump(Payload.empty() ? Counters.Timeouts : Counters.FrameErrors);
  }
  if (OnLog) {
    std::string a = ToPrintable("Send     " + request);
    std::string b = ToPrintable((result == 0 ? "Recv OK  " : "Recv Err ") + raw + " / " + Payload);
    LogText(a + '\r' + b);
    if (misses > 1) LogText(ToPrintable("Recv     Retry " + std::to_string(misses)));
  }
  return result;
}

int32_t TTermMCR::SendCommand(uint8_t Cmd, const std::string& Data) {
  std::string payload;
  return Exchange(Cmd, Data, payload);
}

int64_t TTermMCR::Poll() {
  int64_t badge = 0;
  const int32_t rc = PollRequest(badge);
  if (rc <= 0) return rc;
  // Reached only for a card report (rc of 1).
  clock_.Sleep(kAckPauseMs);
  return Acknowledge(badge);
}

int32_t TTermMCR::PollRequest(int64_t& Badge, int MissLimit) {
  Badge = 0;
  std::string p;
  if (Exchange(kCmdPoll, "", p, MissLimit) != 0) return -1;
  // A response of another length also lands here. -1 matches no badge, so the next card read
  // counts as new.
  if (p.size() != 8 || LastBadge == 0) {
    LastBadge = -1;  // a fresh reader's first report only arms it
    return 0;
  }
  uint32_t raw = 0;
  // Bytes 3 to 6 hold the serial, high byte first: 80 00 00 01 gives 2147483649.
  for (size_t i = 3; i < 7; ++i) raw = (raw << 8) | static_cast<uint8_t>(p[i]);
  // Unsigned: serials of 2^31 and above are common.
  Badge = raw;
  return Badge == 0 ? 0 : 1;
}

int64_t TTermMCR::Acknowledge(int64_t Badge) {
  // A repeat sends only the other output pattern and answers 0, so a card is reported once until
  // another card comes between.
  if (Badge == LastBadge) {
    TReaderCounters::Bump(Counters.Repeats);
    SendCommand(kCmdOutput, "\x04\x82");
    return 0;
  }
  TReaderCounters::Bump(Counters.NewCards);
  Counters.LastCard.store(clock_.Now(), std::memory_order_relaxed);
  LogText(kCardReadText + std::to_string(Badge));
  SendCommand(kCmdOutput, "\x24\x82");
  LastBadge = Badge;
  return Badge;
}
