// The reader emulator on a pseudo-terminal: answers the line for its reader
// addresses and carries out commands (tools/mcr-sim/SimCommand.h) from an
// input descriptor or from the owning program. Runs in the mcr-sim tool and
// in-process in tests and benchmarks (Start / Stop).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/SerialPty.h"
#include "tools/mcr-sim/SimEmulator.h"

namespace mcrsim {

struct SimOptions {
  std::vector<uint8_t> addresses{1};
  std::string link;           // a symbolic link to the device; empty = none
  bool pace = false;          // send at the 9600-baud byte time instead of at once
  bool json = false;          // JSON lines instead of readable lines
  bool keep_running = false;  // go on after the end of the command input
  bool record = false;        // keep the requests for Requests()
};

class Simulator {
 public:
  explicit Simulator(SimOptions options);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Creates the pseudo-terminal and the link; answers a platform code.
  int Open();
  const std::string& DevicePath() const { return pty_.DevicePath(); }

  // Thread-safe: carries out a command line as if it came from the input.
  void Command(const std::string& line);
  // Waits until every command given so far was carried out (a "wait" or
  // "sleep" holds the later ones back); false after `timeout_ms`.
  bool Sync(uint32_t timeout_ms) const;
  // Thread-safe: asks Run to end.
  void RequestStop() { stop_ = true; }

  // Serves the line until "quit", RequestStop, `*external_stop`, or the end of
  // `input_fd` (unless keep_running; -1 = no input, run until stopped). Writes
  // one line per request to `out` and complaints to `err` (either may be null).
  // At the end the device vanishes and the link is removed. Answers 0, or 1
  // when the device failed or a command line was rejected.
  int Run(int input_fd, std::ostream* out, std::ostream* err,
          const std::atomic<bool>* external_stop = nullptr);

  // In-process use: Run on a thread of its own without command input; Stop
  // ends it (the device vanishes) and waits for it.
  void Start();
  void Stop();

  // Thread-safe: the requests seen so far (with `record`).
  std::vector<Request> Requests() const;
  // Waits until at least `count` requests were seen; false after `timeout_ms`.
  bool WaitForRequests(size_t count, uint32_t timeout_ms) const;

 private:
  void Report(const Request& q, double t, std::ostream* out);

  SimOptions options_;
  platform::PseudoTerminal pty_;
  Emulator emulator_;
  std::atomic<bool> stop_{false};
  std::thread thread_;

  mutable std::mutex mutex_;
  std::deque<std::string> queued_;      // guarded by mutex_
  size_t submitted_ = 0;                // guarded by mutex_: lines given to Command
  size_t executed_ = 0;                 // guarded by mutex_: lines carried out
  std::vector<Request> requests_;       // guarded by mutex_
};

}  // namespace mcrsim
