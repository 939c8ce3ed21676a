// Emulated readers on pseudo-terminals for server tests: one simulator per
// port, and helpers to wait for what the server does.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/core/StationFixture.h"
#include "tools/mcr-sim/SimRunner.h"

namespace station {

// Calls `done` every 20 ms until it answers true; false after `timeout_ms`.
inline bool WaitUntil(const std::function<bool()>& done, int timeout_ms = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The readers of one port.
class SimPort {
 public:
  explicit SimPort(std::vector<uint8_t> addresses) {
    mcrsim::SimOptions options;
    options.addresses = std::move(addresses);
    options.record = true;
    sim_ = std::make_unique<mcrsim::Simulator>(options);
    EXPECT_EQ(sim_->Open(), 0);
    sim_->Start();
  }
  ~SimPort() { sim_->Stop(); }

  const std::string& Device() const { return sim_->DevicePath(); }
  void Command(const std::string& line) { sim_->Command(line); }
  std::vector<mcrsim::Request> Requests() const { return sim_->Requests(); }

  // Requests that `address` got so far.
  std::vector<mcrsim::Request> RequestsOf(uint8_t address) const {
    std::vector<mcrsim::Request> out;
    for (const auto& q : sim_->Requests())
      if (q.address == address) out.push_back(q);
    return out;
  }
  // Waits until `address` got `more` requests beyond those it had.
  bool WaitForPolls(uint8_t address, size_t more, int timeout_ms = 10000) const {
    const size_t start = RequestsOf(address).size();
    return WaitUntil([&] { return RequestsOf(address).size() >= start + more; }, timeout_ms);
  }
  // What `address` got after reporting `badge`: the requests other than polls,
  // up to its next poll.
  std::vector<mcrsim::Request> AnswersAfterCard(uint8_t address, uint32_t badge) const {
    std::vector<mcrsim::Request> out;
    bool after = false;
    for (const auto& q : RequestsOf(address)) {
      if (after && q.command == 'R') break;
      if (after) out.push_back(q);
      if (q.answer == "card" && static_cast<uint32_t>(q.badge) == badge) after = true;
    }
    return out;
  }

 private:
  std::unique_ptr<mcrsim::Simulator> sim_;
};

// "T 24 82", "Q 00", ...: a request's command and data for messages.
// Presents `badge` at `address` and waits for its booking; the answer follows
// the booking, and the reader's next poll shows it was sent.
inline void PresentCard(TestStation& st, SimPort& port, uint8_t address, uint32_t badge) {
  const size_t before = st.Bookings().size();
  port.Command("card " + std::to_string(address) + " " + std::to_string(badge));
  ASSERT_TRUE(WaitUntil([&] { return st.Bookings().size() > before; }));
  ASSERT_TRUE(port.WaitForPolls(address, 1));
}

inline std::string Show(const mcrsim::Request& q) {
  static const char* hex = "0123456789ABCDEF";
  std::string out(1, static_cast<char>(q.command));
  for (char c : q.data) {
    const auto b = static_cast<uint8_t>(c);
    out += ' ';
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

inline std::vector<std::string> Show(const std::vector<mcrsim::Request>& requests) {
  std::vector<std::string> out;
  for (const auto& q : requests) out.push_back(Show(q));
  return out;
}

}  // namespace station
