// POSIX backend of platform/Console.h.
#include "platform/Console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace platform {

void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

namespace {

constexpr char kDroppedNotice[] =
    "Standard output is not being read: log lines are dropped from it (the log file has them all)\n";

// A descriptor for writing without waiting. Standard output's own description
// is shared with whoever started us (a shell, a terminal), so its flags stay as
// they are: a pipe, FIFO or terminal is opened a second time, non-blocking.
class NonBlockingOutput {
 public:
  explicit NonBlockingOutput(int fd) : fd_(fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      closed_ = true;
      return;
    }
    if (S_ISSOCK(st.st_mode)) {
      socket_ = true;
    } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
      const std::string self = "/proc/self/fd/" + std::to_string(fd);
      own_ = ::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      // Without a second description, a poll before each write keeps most waits away.
      poll_first_ = own_ < 0;
    }
  }
  ~NonBlockingOutput() {
    if (own_ >= 0) ::close(own_);
  }
  NonBlockingOutput(const NonBlockingOutput&) = delete;
  NonBlockingOutput& operator=(const NonBlockingOutput&) = delete;

  enum class Result { Written, Dropped, Closed };

  Result Write(const std::string& text) {
    if (closed_) return Result::Closed;
    if (poll_first_) {
      struct pollfd pfd = {fd_, POLLOUT, 0};
      if (::poll(&pfd, 1, 0) != 1) return Result::Dropped;
      if ((pfd.revents & (POLLERR | POLLHUP)) != 0) return Close();
    }
    ssize_t n;
    do {
      n = socket_ ? ::send(fd_, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                  : ::write(own_ >= 0 ? own_ : fd_, text.data(), text.size());
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(text.size())) return Result::Written;
    if (n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK) return Result::Dropped;
    if (errno == EPIPE || errno == ECONNRESET || errno == EBADF) return Close();
    return Result::Dropped;
  }

 private:
  Result Close() {
    closed_ = true;
    return Result::Closed;
  }

  int fd_;
  int own_ = -1;
  bool socket_ = false;
  bool poll_first_ = false;
  bool closed_ = false;
};

}  // namespace

void EchoToStdout(const std::string& text) {
  static std::mutex mutex;
  static NonBlockingOutput out(STDOUT_FILENO);
  static bool told = false;
  std::lock_guard<std::mutex> lock(mutex);
  if (out.Write(text) != NonBlockingOutput::Result::Dropped || told) return;
  told = true;
  NonBlockingOutput err(STDERR_FILENO);
  err.Write(kDroppedNotice);
}

}  // namespace platform
