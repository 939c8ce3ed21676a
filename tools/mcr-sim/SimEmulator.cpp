/*
 * Emulates card readers on the server's line. Feed passes the server's bytes one at a time through
 * a state machine that rebuilds each request frame. Complete then decides the answer from the
 * per-address Reader state that Present, Remove, SetSilent and SetBadChecksum set, and appends the
 * response bytes to output_. The caller drains those bytes with TakeOutput and gets a log of every
 * parsed request from TakeRequests. Inject puts raw bytes into the same output.
 */
#include "tools/mcr-sim/SimEmulator.h"

namespace mcrsim {
namespace {

constexpr uint8_t kEsc = 0x1B;

// Inside data and checksum an 0x1B is sent twice; Take drops the second copy, so a data byte is
// not read as a frame start.
void PutDoubled(std::string& out, uint8_t b) {
  out += static_cast<char>(b);
  if (b == kEsc) out += static_cast<char>(b);
}

}  // namespace

Emulator::Emulator(const std::vector<uint8_t>& addresses) {
  // Indexing alone creates a default Reader for each address. Present, Remove and the setters
  // index the same way, so they also make a new address answer.
  for (uint8_t a : addresses) readers_[a];
}

std::vector<uint8_t> Emulator::Addresses() const {
  std::vector<uint8_t> out;
  for (const auto& [address, reader] : readers_) out.push_back(address);
  return out;
}

void Emulator::Present(uint8_t address, uint32_t badge, bool repeat) {
  Reader& r = readers_[address];
  r.card = repeat ? Reader::Card::Repeat : Reader::Card::Once;
  r.badge = badge;
}

void Emulator::Remove(uint8_t address) { readers_[address].card = Reader::Card::None; }
void Emulator::SetSilent(uint8_t address, bool on) { readers_[address].silent = on; }
void Emulator::SetBadChecksum(uint8_t address, bool on) { readers_[address].bad_checksum = on; }
void Emulator::Inject(const std::string& bytes) { output_ += bytes; }

std::string Emulator::BuildResponse(uint8_t address, uint8_t command, const std::string& data,
                                    bool bad_checksum) {
  // Length is the data size plus three, so an ack with one zero data byte has length 4.
  auto length = static_cast<uint8_t>(data.size() + 3);
  std::string out = {static_cast<char>(kEsc), 0, static_cast<char>(length),
                     static_cast<char>(address), static_cast<char>(command)};
  // The checksum is the low byte of length + address + command + data; only data and checksum are
  // doubled, the header goes out as it is. Example: address 5, command 'R' and data 00 00 00 00 07
  // give 8+5+82+7 = 102 (0x66). bad_checksum adds one.
  unsigned sum = length + address + command;
  for (char c : data) {
    PutDoubled(out, static_cast<uint8_t>(c));
    sum += static_cast<uint8_t>(c);
  }
  PutDoubled(out, static_cast<uint8_t>(sum + (bad_checksum ? 1 : 0)));
  return out;
}

void Emulator::Feed(const std::string& bytes) {
  for (char c : bytes) Take(static_cast<uint8_t>(c));
}

void Emulator::ResetReceiver() {
  state_ = State::Hunt;
  skip_esc_ = false;
}

void Emulator::Add(uint8_t b) {
  current_.frame += static_cast<char>(b);
  sum_ += b;
}

void Emulator::Take(uint8_t b) {
  // This is the byte after an 0x1B in data or checksum. A second 0x1B is the doubled copy and does
  // not enter the data; any other byte falls through and is handled as usual.
  if (skip_esc_) {
    skip_esc_ = false;
    if (b == kEsc) {
      if (state_ != State::Hunt) {
        Add(b);  // inside the data
      } else if (!requests_.empty()) {
        // After a checksum of 0x1B the frame is already complete and logged, so the copy is
        // appended to the logged frame. If TakeRequests emptied the log meanwhile, the copy is
        // dropped.
        requests_.back().frame += static_cast<char>(b);  // second copy of a checksum 1B
      }
      return;
    }
  }
  switch (state_) {
    case State::Hunt:
      // Bytes before an 0x1B are ignored. An 0x1B begins a new frame and resets the running sum,
      // which does not include the 0x1B itself.
      if (b == kEsc) {
        current_ = Request{};
        current_.frame = static_cast<char>(b);
        sum_ = 0;
        state_ = State::Address;
      }
      return;
    case State::Address:
      current_.address = b;
      Add(b);
      state_ = State::Length;
      return;
    case State::Length:
      length_ = b;
      Add(b);
      // Lengths under 3 are dropped, and hunting starts again; length 3 means no data bytes.
      state_ = b < 3 ? State::Hunt : State::Sender;
      return;
    case State::Sender:
      Add(b);
      state_ = State::Command;
      return;
    case State::Command:
      current_.command = b;
      Add(b);
      state_ = length_ == 3 ? State::Sum : State::Data;
      return;
    case State::Data:
      Add(b);
      current_.data += static_cast<char>(b);
      skip_esc_ = b == kEsc;
      // Length counts three bytes besides the data, so the data ends when its size plus 3 reaches
      // it; for example, length 8 ends after five data bytes.
      if (current_.data.size() + 3 == length_) state_ = State::Sum;
      return;
    case State::Sum:
      current_.frame += static_cast<char>(b);
      skip_esc_ = b == kEsc;
      // Hunt is set before Complete so that the next 0x1B starts a new frame; a doubled checksum
      // 0x1B is caught first by skip_esc_.
      state_ = State::Hunt;
      Complete(b);
      return;
  }
}

void Emulator::Complete(uint8_t sum) {
  Request& q = current_;
  q.checksum_ok = static_cast<uint8_t>(sum_) == sum;
  auto it = readers_.find(q.address);
  // Requests to unknown addresses, with a wrong checksum or to a silent reader get no response,
  // but each is still logged with its reason.
  if (it == readers_.end()) {
    q.answer = "foreign";
  } else if (!q.checksum_ok) {
    q.answer = "bad-checksum";
  } else if (it->second.silent) {
    q.answer = "silent";
  } else {
    Reader& r = it->second;
    // Only an 'R' poll reports a card: a zero byte, then the badge big-endian, e.g. 0x01020304
    // gives 00 01 02 03 04. A Once card is spent by this answer even when bad_checksum spoils it.
    if (q.command == 'R' && r.card != Reader::Card::None) {
      std::string data = {0, static_cast<char>(r.badge >> 24), static_cast<char>(r.badge >> 16),
                          static_cast<char>(r.badge >> 8), static_cast<char>(r.badge)};
      q.answer = "card";
      q.badge = static_cast<int32_t>(r.badge);
      q.response = BuildResponse(q.address, q.command, data, r.bad_checksum);
      if (r.card == Reader::Card::Once) r.card = Reader::Card::None;
    } else {
      // Every other command, and a poll with no card, gets a single zero data byte.
      q.answer = q.command == 'R' ? "nothing" : "ack";
      q.response = BuildResponse(q.address, q.command, std::string(1, '\0'), r.bad_checksum);
    }
    output_ += q.response;
  }
  // current_ is moved into the log and reset, so the next frame starts empty.
  requests_.push_back(std::move(q));
  current_ = Request{};
}

// Swapping hands the bytes over and leaves output_ empty for the next responses.
std::string Emulator::TakeOutput() {
  std::string out;
  out.swap(output_);
  return out;
}

// Swapping likewise empties the log, so each request is returned once.
std::vector<Request> Emulator::TakeRequests() {
  std::vector<Request> out;
  out.swap(requests_);
  return out;
}

}  // namespace mcrsim
