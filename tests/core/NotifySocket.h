// A datagram socket in the place of the service manager's notification
// socket, for tests of what the server tells it.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace station {

class NotifySocket {
 public:
  explicit NotifySocket(std::string path) : path_(std::move(path)) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    EXPECT_LT(path_.size(), sizeof addr.sun_path);
    path_.copy(addr.sun_path, sizeof addr.sun_path - 1);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  ~NotifySocket() {
    close(fd_);
    unlink(path_.c_str());
  }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  std::string Env() const { return "NOTIFY_SOCKET=" + path_; }
  const std::string& Path() const { return path_; }

  // Collects messages other than the watchdog's until one equals `last`;
  // false when it does not come within `timeout_ms`.
  bool ReadUntil(const std::string& last, int timeout_ms = 10000) {
    const auto deadline = Deadline(timeout_ms);
    std::string message;
    while (Receive(deadline, &message)) {
      if (message == kWatchdog) continue;
      Messages.push_back(message);
      if (message == last) return true;
    }
    return false;
  }
  // The watchdog messages that arrive within `ms`; others are collected.
  int CountWatchdog(int ms) {
    const auto deadline = Deadline(ms);
    int count = 0;
    std::string message;
    while (Receive(deadline, &message)) {
      if (message == kWatchdog) {
        ++count;
      } else {
        Messages.push_back(message);
      }
    }
    return count;
  }

  std::vector<std::string> Messages;

 private:
  static constexpr char kWatchdog[] = "WATCHDOG=1";
  using Time = std::chrono::steady_clock::time_point;

  static Time Deadline(int ms) { return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms); }
  // The next message; false once `deadline` has passed.
  bool Receive(Time deadline, std::string* message) {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd pfd = {fd_, POLLIN, 0};
      if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[4096];
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) continue;
      message->assign(buf, static_cast<size_t>(n));
      return true;
    }
  }

  std::string path_;
  int fd_ = -1;
};

}  // namespace station
