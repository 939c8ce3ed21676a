/*
 * Runs the Emulator on a pseudo-terminal in a single polling loop that moves command lines from
 * Command and the input descriptor into a local queue, carries them out, reads server bytes into
 * the emulator, and writes its responses either at once or paced. The loop owns the emulator and
 * the line, while other threads touch only the mutex-guarded queue, the counters and the recorded
 * requests. Run opens the device itself when Open was not called first, and always closes it and
 * removes the link when it ends.
 */
#include "tools/mcr-sim/SimRunner.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "tools/mcr-sim/SimCommand.h"

namespace mcrsim {
namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// One byte on a 9600-baud 8N1 line: start bit, 8 data bits, stop bit.
constexpr nanoseconds kByteTime{10'000'000'000 / 9600};
// A request interrupted for this long is given up.
constexpr milliseconds kReceiverReset{100};
// The byte sent over and over while flood is on.
constexpr char kFloodByte = 0x55;

// Two upper-case hex digits per byte, with `separator` between bytes only, so "\x1B\x00" with " "
// gives "1B 00" and an empty input gives "".
std::string Hex(const std::string& bytes, const char* separator) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02X", static_cast<uint8_t>(bytes[i]));
    if (i > 0) out += separator;
    out += buf;
  }
  return out;
}

// Printable ASCII other than space, quote and backslash is shown as itself ('R' gives "R");
// anything else is shown in hex (0x05 gives "0x05"), so the name can go into JSON or text without
// escaping trouble.
std::string CommandName(uint8_t c) {
  if (c > 0x20 && c < 0x7F && c != '"' && c != '\\') return std::string(1, static_cast<char>(c));
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", c);
  return buf;
}

std::string AddressList(const std::vector<uint8_t>& addresses) {
  std::string out;
  for (uint8_t a : addresses) out += (out.empty() ? "" : ",") + std::to_string(a);
  return out;
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<uint8_t>(c) < 0x20 || static_cast<uint8_t>(c) > 0x7E) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<uint8_t>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

double UnixNow() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

Simulator::Simulator(SimOptions options)
    : options_(std::move(options)), emulator_(options_.addresses) {}

// After Run the device is already closed and the link removed, so the link is removed here only
// when the device is still open.
Simulator::~Simulator() {
  Stop();
  if (!options_.link.empty() && pty_.IsOpen()) platform::UnlinkDevice(options_.link);
}

// When the link cannot be made, the device is closed again, so a failed Open leaves nothing open.
int Simulator::Open() {
  int rc = pty_.Open();
  if (rc == 0 && !options_.link.empty()) {
    rc = platform::LinkDevice(pty_.DevicePath(), options_.link);
    if (rc != 0) pty_.Close();
  }
  return rc;
}

// The counter goes up under the same lock as the queue, so Sync can never see a queued line as
// already carried out.
void Simulator::Command(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  queued_.push_back(line);
  ++submitted_;
}

// Compares the lines carried out with those submitted, checking every millisecond; rejected lines
// count as carried out too.
bool Simulator::Sync(uint32_t timeout_ms) const {
  const auto deadline = SteadyClock::now() + milliseconds(timeout_ms);
  while (SteadyClock::now() < deadline) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (executed_ >= submitted_) return true;
    }
    std::this_thread::sleep_for(milliseconds(1));
  }
  return false;
}

void Simulator::Start() {
  // Without an input descriptor the loop never ends on end of input, only through Stop,
  // RequestStop or a "quit" command.
  thread_ = std::thread([this] { Run(-1, nullptr, nullptr); });
}

void Simulator::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::vector<Request> Simulator::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

bool Simulator::WaitForRequests(size_t count, uint32_t timeout_ms) const {
  const auto deadline = SteadyClock::now() + milliseconds(timeout_ms);
  while (SteadyClock::now() < deadline) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (requests_.size() >= count) return true;
    }
    std::this_thread::sleep_for(milliseconds(2));
  }
  return false;
}

// With `record`, the copy is stamped with the steady-clock time of reporting; `t` is seconds since
// Run started.
void Simulator::Report(const Request& q, double t, std::ostream* out) {
  if (options_.record) {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(q);
    requests_.back().seen = SteadyClock::now();
  }
  if (out == nullptr) return;
  char stamp[32];
  if (options_.json) {
    std::snprintf(stamp, sizeof stamp, "%.3f", t);
    char unix_time[32];
    std::snprintf(unix_time, sizeof unix_time, "%.3f", UnixNow());
    *out << "{\"event\":\"request\",\"t\":" << stamp << ",\"unix\":" << unix_time
         << ",\"addr\":" << int{q.address} << ",\"cmd\":" << JsonString(CommandName(q.command))
         << ",\"data\":\"" << Hex(q.data, "") << "\",\"frame\":\"" << Hex(q.frame, "")
         << "\",\"checksum_ok\":" << (q.checksum_ok ? "true" : "false")
         << ",\"answer\":\"" << q.answer << "\"";
    // The badge field appears only for "card" answers.
    if (q.answer == "card") *out << ",\"badge\":" << q.badge;
    *out << ",\"response\":\"" << Hex(q.response, "") << "\"}\n";
  } else {
    std::snprintf(stamp, sizeof stamp, "%10.3f", t);
    std::string what = CommandName(q.command);
    if (!q.data.empty()) what += " " + Hex(q.data, " ");
    std::string answer = q.answer;
    if (q.answer == "card") answer += " " + std::to_string(q.badge);
    if (q.answer == "bad-checksum") answer = "bad checksum, ignored";
    if (q.answer == "foreign") answer = "no reader " + std::to_string(q.address) + " here";
    // snprintf cuts a text line at the buffer size.
    char line[160];
    std::snprintf(line, sizeof line, "%s  addr %3d  %-12s -> %s", stamp, int{q.address},
                  what.c_str(), answer.c_str());
    *out << line << "\n";
  }
  out->flush();
}

int Simulator::Run(int input_fd, std::ostream* out, std::ostream* err,
                   const std::atomic<bool>* external_stop) {
  int status = 0;
  // Callers may Open first to learn DevicePath before Run; otherwise Run opens the device here.
  if (!pty_.IsOpen() && Open() != 0) {
    if (err != nullptr) *err << "mcr-sim: cannot create the pseudo-terminal or its link\n";
    return 1;
  }
  if (out != nullptr) {
    if (options_.json) {
      *out << "{\"event\":\"ready\",\"device\":" << JsonString(pty_.DevicePath())
           << ",\"link\":" << JsonString(options_.link) << ",\"addresses\":["
           << AddressList(emulator_.Addresses()) << "]}\n";
    } else {
      *out << "mcr-sim: readers " << AddressList(emulator_.Addresses()) << " on "
           << pty_.DevicePath() << (options_.link.empty() ? "" : " (link " + options_.link + ")")
           << "\n";
    }
    out->flush();
  }

  const auto t0 = SteadyClock::now();
  auto seconds = [&](SteadyClock::time_point t) {
    return std::chrono::duration<double>(t - t0).count();
  };
  std::deque<std::string> lines;  // command lines not yet carried out
  std::string input;              // a partial line from the input
  bool input_open = input_fd >= 0;
  bool sleeping = false;
  auto sleep_until = SteadyClock::now();
  uint8_t wait_address = 0;
  uint32_t wait_left = 0;
  bool flood = false;
  bool quit = false;
  std::string tx;                       // bytes still to send
  auto next_tx = SteadyClock::now();    // when the next paced byte is due
  auto last_rx = SteadyClock::now();
  bool receiving = false;               // a request may be partly received
  // Counted locally and added to executed_ after each batch, which saves taking the lock once per
  // line.
  size_t executed = 0;                  // lines carried out, not yet counted in executed_

  while (!quit && !stop_ && !(external_stop != nullptr && *external_stop)) {
    auto now = SteadyClock::now();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Takes everything Command queued since the last pass.
      while (!queued_.empty()) {
        lines.push_back(std::move(queued_.front()));
        queued_.pop_front();
      }
    }
    if (sleeping && now >= sleep_until) sleeping = false;
    // Carries out lines until a wait or sleep starts, quit is given, or the queue is empty; a wait
    // holds everything else back until wait_left drops to zero.
    while (!lines.empty() && !sleeping && wait_left == 0 && !quit) {
      std::string line = std::move(lines.front());
      lines.pop_front();
      ++executed;
      mcrsim::Command c;
      std::string error;
      // A bad line sets the exit status to 1 but does not stop the run.
      if (!ParseCommand(line, &c, &error)) {
        if (err != nullptr) *err << "mcr-sim: \"" << line << "\": " << error << "\n";
        status = 1;
        continue;
      }
      // These commands name a reader, so an address with no emulated reader is rejected before the
      // emulator is touched.
      bool needs_reader = c.kind == mcrsim::Command::Kind::Card || c.kind == mcrsim::Command::Kind::Repeat ||
                          c.kind == mcrsim::Command::Kind::Remove || c.kind == mcrsim::Command::Kind::Silent ||
                          c.kind == mcrsim::Command::Kind::BadSum || c.kind == mcrsim::Command::Kind::Wait;
      if (needs_reader && !emulator_.HasReader(c.address)) {
        if (err != nullptr) *err << "mcr-sim: \"" << line << "\": no reader " << int{c.address} << " here\n";
        status = 1;
        continue;
      }
      switch (c.kind) {
        case mcrsim::Command::Kind::None: break;
        case mcrsim::Command::Kind::Card: emulator_.Present(c.address, c.badge, false); break;
        case mcrsim::Command::Kind::Repeat: emulator_.Present(c.address, c.badge, true); break;
        case mcrsim::Command::Kind::Remove: emulator_.Remove(c.address); break;
        case mcrsim::Command::Kind::Silent: emulator_.SetSilent(c.address, c.on); break;
        case mcrsim::Command::Kind::BadSum: emulator_.SetBadChecksum(c.address, c.on); break;
        case mcrsim::Command::Kind::Noise: emulator_.Inject(c.bytes); break;
        case mcrsim::Command::Kind::Flood: flood = c.on; break;
        case mcrsim::Command::Kind::Wait:
          wait_address = c.address;
          wait_left = c.count;
          break;
        case mcrsim::Command::Kind::Sleep:
          sleeping = true;
          sleep_until = now + milliseconds(c.count);
          break;
        case mcrsim::Command::Kind::Quit: quit = true; break;
      }
    }
    // Collects injected noise so it is sent ahead of later responses.
    tx += emulator_.TakeOutput();
    if (executed != 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      executed_ += executed;
      executed = 0;
    }
    if (quit) break;
    bool idle = lines.empty() && !sleeping && wait_left == 0;
    // Ends only when there was an input that has closed and nothing is pending; with no input at
    // all (-1), this check never ends the run.
    if (input_fd >= 0 && !input_open && idle && !options_.keep_running) break;

    // Send: all at once, or one byte per byte time.
    bool paced = options_.pace || flood;
    // Flood forces pacing and adds a byte only when nothing else is waiting, so responses still go
    // out first.
    if (flood && tx.empty()) tx += kFloodByte;
    if (!tx.empty() && (!paced || now >= next_tx)) {
      size_t written = 0;
      // Paced mode writes one byte per pass and unpaced mode writes everything; a partial write
      // leaves the remainder in tx for the next pass.
      if (pty_.Write(tx.data(), paced ? 1 : tx.size(), &written) != 0) {
        if (err != nullptr) *err << "mcr-sim: the line failed\n";
        status = 1;
        break;
      }
      tx.erase(0, written);
      // Keep the byte schedule through small wake-up delays; restart it after a pause.
      if (paced && written > 0) next_tx = (now - next_tx < kByteTime ? next_tx : now) + kByteTime;
    }

    // Wait for the line, the input, the next paced byte or the end of a sleep.
    nanoseconds timeout = milliseconds(10);
    // When paced, the wait lasts until the next byte is due; when unpaced, a leftover from a
    // partial write is retried after 1 ms.
    if (!tx.empty()) timeout = paced ? std::max(nanoseconds(0), next_tx - now) : nanoseconds(milliseconds(1));
    if (sleeping) timeout = std::min(timeout, std::max(nanoseconds(0), nanoseconds(sleep_until - now)));
    struct pollfd fds[2] = {{pty_.Handle(), POLLIN, 0}, {-1, POLLIN, 0}};
    // The input is read only when no command lines are waiting, so a wait or sleep also stops
    // reading further commands.
    if (input_open && lines.empty()) fds[1].fd = input_fd;
    struct timespec ts;
    // Splits the nanoseconds into seconds and the rest, e.g. 1,041,666 ns gives 0 s and 1,041,666
    // ns.
    ts.tv_sec = static_cast<time_t>(timeout.count() / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(timeout.count() % 1'000'000'000);
    // A signal interrupting ppoll is not an error; the stop flag is checked at the top of the next
    // pass.
    if (::ppoll(fds, 2, &ts, nullptr) < 0 && errno != EINTR) {
      status = 1;
      break;
    }
    now = SteadyClock::now();

    if (fds[0].revents != 0) {
      char buf[4096];
      size_t got = 0;
      int rc = pty_.Read(buf, sizeof buf, &got, 0);
      // A timeout from a zero-wait read only means there was nothing to read.
      if (rc != 0 && rc != platform::kErrTimeout) {
        if (err != nullptr) *err << "mcr-sim: the line failed\n";
        status = 1;
        break;
      }
      if (got > 0) {
        emulator_.Feed(std::string(buf, got));
        last_rx = now;
        receiving = true;
        // Every completed request is reported, and only requests to the awaited address count down
        // a pending wait.
        for (const Request& q : emulator_.TakeRequests()) {
          Report(q, seconds(now), out);
          if (wait_left > 0 && q.address == wait_address) --wait_left;
        }
        tx += emulator_.TakeOutput();
      }
    } else if (receiving && now - last_rx > kReceiverReset) {
      emulator_.ResetReceiver();
      receiving = false;
    }

    if (fds[1].fd >= 0 && fds[1].revents != 0) {
      char buf[4096];
      ssize_t n = ::read(input_fd, buf, sizeof buf);
      if (n > 0) {
        input.append(buf, static_cast<size_t>(n));
        for (size_t nl; (nl = input.find('\n')) != std::string::npos;) {
          std::string line = input.substr(0, nl);
          // Accepts CRLF line ends from script files.
          if (!line.empty() && line.back() == '\r') line.pop_back();
          lines.push_back(std::move(line));
          input.erase(0, nl + 1);
        }
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        if (!input.empty()) lines.push_back(std::move(input));
        input.clear();
        input_open = false;
      }
    }
  }

  pty_.Close();
  if (!options_.link.empty()) platform::UnlinkDevice(options_.link);
  if (out != nullptr) {
    *out << (options_.json ? "{\"event\":\"end\"}\n" : "mcr-sim: ended\n");
    out->flush();
  }
  return status;
}

}  // namespace mcrsim
