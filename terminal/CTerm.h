// A card reader on a serial port: its identity, its fault counters and the
// readable trace of its exchanges. The protocol of a reader family derives
// from TTerm and supplies Poll. Nothing here throws.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

// What a reader's traffic looked like since the start, for the people who run
// the station. Only the thread that polls the reader writes them; others read
// them at any time. With one writer a bump is a plain load and store, which
// keeps counting as cheap as an ordinary increment.
struct TReaderCounters {
  std::atomic<uint64_t> Exchanges{0};    // requests sent: polls, acknowledgements, answers
  std::atomic<uint64_t> Answered{0};     // a whole response with a correct checksum
  std::atomic<uint64_t> Timeouts{0};     // no response of this reader began
  std::atomic<uint64_t> FrameErrors{0};  // a response began but was cut off or its checksum was wrong
  std::atomic<uint64_t> NewCards{0};
  std::atomic<uint64_t> Repeats{0};      // the same card again in consecutive polls
  std::atomic<uint64_t> Allowed{0};      // positive answers sent
  std::atomic<uint64_t> Denied{0};       // negative answers sent
  std::atomic<uint64_t> NotStored{0};    // card reads whose booking could not be written
  std::atomic<double> LastCard{0};       // the system's date-time; 0 = none yet
  std::atomic<double> FaultySince{0};    // the system's date-time; 0 while sound

  static void Bump(std::atomic<uint64_t>& counter) {
    counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
};

class TTerm {
 public:
  // Receives trace texts; runs on the polling thread.
  using TLogEvent = std::function<void(TTerm* Sender, const std::string& Text)>;

  TTerm(int32_t term_index, int32_t port_no, uint8_t address);
  virtual ~TTerm() = default;
  TTerm(const TTerm&) = delete;
  TTerm& operator=(const TTerm&) = delete;

  // -1 = the exchange failed; 0 = nothing new; otherwise the badge number of a
  // new card read, 1 to 4294967295 (also left in LastBadge). Card serials are
  // unsigned 32-bit numbers, so the result is wider than they are.
  virtual int64_t Poll() = 0;

  // Bytes 0x20..0x7F are copied inside single quotes, all others written as
  // "#" and their decimal value: 1B 41 42 gives #27'AB'.
  static std::string ToPrintable(const std::string& Text);
  // Hands ToPrintable(Text) to OnLog if it is assigned.
  void LogText(const std::string& Text);

  const int32_t TermIndex;  // index of the terminal definition in the station's list
  const int32_t PortNo;     // serial port 1..20
  const uint8_t Address;    // the reader's address on its port
  // 0 = fresh, -1 = no card pending, otherwise the badge last reported (unsigned
  // 32-bit, so never one of the two marks).
  int64_t LastBadge = 0;
  TLogEvent OnLog;
  // In connection fault. Written by the polling thread, read by others.
  std::atomic<bool> Faulty{false};
  // Failed polls in a row, 0..3; polling thread only.
  int32_t ErrorCount = 0;
  TReaderCounters Counters;
};
