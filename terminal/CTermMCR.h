// The MCR card reader: the framed request/response exchange, the poll for
// card reads with repeat suppression and acknowledgement, and the trace of
// every exchange. Reports by result code; nothing here throws.
//
// Request:  1B addr L 00 cmd data... sum   (L = data + 3; data and sum 1B doubled)
// Response: 1B 00 L addr cmd data... sum   (L > 3; sum over the undoubled bytes)
#pragma once

#include <cstdint>
#include <string>

#include "platform/Clock.h"
#include "terminal/CTerm.h"
#include "terminal/USerial.h"

class TTermMCR : public TTerm {
 public:
  static constexpr uint8_t kEsc = 0x1B;
  static constexpr uint8_t kCmdPoll = 'R';     // poll for a card read
  static constexpr uint8_t kCmdOutput = 'T';   // output pattern: acknowledgement, positive answer
  static constexpr uint8_t kCmdDeny = 'Q';     // negative answer
  static constexpr size_t kMaxData = 252;      // so that L fits into one byte
  static constexpr int kMissLimit = 50;        // empty receive calls in a row that end a response
  static constexpr uint32_t kExchangeLimitMs = 2000;  // even while bytes keep arriving
  static constexpr uint32_t kAckPauseMs = 100;  // between a card report and its acknowledgement

  // `line` and `clock` are seams for tests; without a line the reader talks
  // through the process-wide SerialConnection.
  TTermMCR(int32_t term_index, int32_t port_no, uint8_t address, TSerialLine* line = nullptr,
           platform::Clock& clock = platform::SystemClock());

  int64_t Poll() override;
  // The poll in two steps, so that the caller may use the pause before the
  // acknowledgement. PollRequest answers -1 when the exchange failed, 0 when
  // there is nothing to acknowledge, 1 for a card report in `Badge`, which is
  // to be handed to Acknowledge no sooner than kAckPauseMs later.
  int32_t PollRequest(int64_t& Badge, int MissLimit = kMissLimit);
  // Acknowledges a reported card as new or as a repeat; answers what Poll does.
  int64_t Acknowledge(int64_t Badge);
  // Sends a command and awaits its response; answers the result of Exchange.
  int32_t SendCommand(uint8_t Cmd, const std::string& Data);
  // One request and its response. 0 = a complete response with a correct
  // checksum arrived, 1 = failure (also for more than kMaxData data bytes,
  // which are not sent). `Payload` holds the stored response bytes: sender
  // address, command, data, checksum, also after a failure. The response ends
  // after `MissLimit` empty receive calls in a row.
  int32_t Exchange(uint8_t Cmd, const std::string& Data, std::string& Payload,
                   int MissLimit = kMissLimit);

  // The request frame as sent on the line.
  static std::string BuildRequest(uint8_t Address, uint8_t Cmd, const std::string& Data);

 private:
  TSerialLine* Line() const;

  TSerialLine* line_;
  platform::Clock& clock_;
};
