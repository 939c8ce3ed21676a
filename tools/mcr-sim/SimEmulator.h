// MCR readers as seen from the serial line, without any I/O: bytes the server
// sends go in, the readers' response bytes come out. Several readers with
// their own addresses share one line. Used by the mcr-sim tool, by tests and
// by benchmarks.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace mcrsim {

// One request frame the readers' side received.
struct Request {
  uint8_t address = 0;
  uint8_t command = 0;
  std::string data;         // doubling removed
  std::string frame;        // as it came over the line
  bool checksum_ok = false;
  // What was done about it: "card", "nothing", "ack", "silent", "foreign"
  // (no emulated reader with that address), "bad-checksum" (ignored).
  std::string answer;
  int32_t badge = 0;        // for "card", as the server reads it
  std::string response;     // bytes sent back
  // When the request was complete on the line (set by the Simulator).
  std::chrono::steady_clock::time_point seen{};
};

class Emulator {
 public:
  explicit Emulator(const std::vector<uint8_t>& addresses = {1});

  bool HasReader(uint8_t address) const { return readers_.count(address) != 0; }
  std::vector<uint8_t> Addresses() const;

  // The next poll of `address` reports `badge` (once, or on every poll when
  // `repeat`), until Remove.
  void Present(uint8_t address, uint32_t badge, bool repeat);
  void Remove(uint8_t address);
  void SetSilent(uint8_t address, bool on);
  void SetBadChecksum(uint8_t address, bool on);
  // Bytes to send at once, before any later response.
  void Inject(const std::string& bytes);

  // Bytes the server sent. Complete requests are answered into the output.
  void Feed(const std::string& bytes);
  // Forgets a partly received request (the line was quiet for a while).
  void ResetReceiver();

  std::string TakeOutput();
  std::vector<Request> TakeRequests();

  // The response frame a reader sends: ESC 00 L address command data sum.
  static std::string BuildResponse(uint8_t address, uint8_t command, const std::string& data,
                                   bool bad_checksum = false);

 private:
  enum class State { Hunt, Address, Length, Sender, Command, Data, Sum };
  struct Reader {
    enum class Card { None, Once, Repeat } card = Card::None;
    uint32_t badge = 0;
    bool silent = false;
    bool bad_checksum = false;
  };

  void Take(uint8_t b);
  void Add(uint8_t b);
  void Complete(uint8_t sum);

  std::map<uint8_t, Reader> readers_;
  std::string output_;
  std::vector<Request> requests_;

  State state_ = State::Hunt;
  bool skip_esc_ = false;  // the next byte should be the second half of a doubled 0x1B
  Request current_;
  unsigned sum_ = 0;
  uint8_t length_ = 0;
};

}  // namespace mcrsim
