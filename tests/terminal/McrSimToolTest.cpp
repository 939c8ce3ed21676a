// The mcr-sim program as scripts and the demo use it: a separate process
// behind a symbolic link, driven through standard input or a script.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "terminal/CTermMCR.h"
#include "terminal/USerial.h"
#include "tests/support/TestSupport.h"

// posix_spawn takes the environment to hand on to the child.
extern char** environ;

namespace {

using testing_support::Exists;
using testing_support::TempDir;
using Steady = std::chrono::steady_clock;

// mcr-sim as a child process with pipes on its standard input and output.
class SimProcess {
 public:
  // Both pipes are close-on-exec, so the child keeps only the ends duplicated onto its stdin and
  // stdout, and its stderr goes to /dev/null. If a pipe cannot be made, the object stays unstarted
  // with every descriptor at -1.
  explicit SimProcess(const std::vector<std::string>& args) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> all = {MCR_SIM_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, MCR_SIM_PATH, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The child's ends were closed in the parent above. Closing stdin therefore gives the child
    // end of input, and reading stdout reaches end of file once the child exits.
    stdin_ = in[1];
    stdout_ = out[0];
  }

  // Input is closed first. A child not yet reaped is then killed and reaped, while after a
  // successful Wait pid_ is -1 and nothing is signalled.
  ~SimProcess() {
    CloseInput();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0) ::close(stdout_);
  }

  bool Started() const { return pid_ > 0; }
  void Write(const std::string& text) { ASSERT_EQ(::write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size())); }
  void CloseInput() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }
  void Signal(int sig) { ::kill(pid_, sig); }

  // The exit status, or -1 when it is still running after `ms`.
  int Wait(int ms) {
    // The child's status is polled every 5 ms without blocking. A child ended by a signal gives
    // 128 plus the signal number, as shells report it.
    auto start = Steady::now();
    while (Steady::now() - start < std::chrono::milliseconds(ms)) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }

  // Everything it printed (after it ended).
  std::string Output() {
    // Reads until end of file, so it blocks while the child still holds its stdout open.
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(stdout_, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    return text;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1;
};

// Checks every 5 ms for the path to appear, and gives up after ms milliseconds.
bool WaitFor(const std::string& path, int ms) {
  auto start = Steady::now();
  while (!Exists(path)) {
    if (Steady::now() - start > std::chrono::milliseconds(ms)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The tool must create its link, serve polls through it, and on SIGTERM exit with 0, remove the
// link and end its JSON event stream with an end event.
TEST(McrSimTool, ServesThroughItsLinkAndEndsOnSigterm) {
  TempDir dir;
  const std::string link = dir / "ttyMCR1";
  SimProcess sim({"--link", link, "--json", "--address", "1,2"});
  ASSERT_TRUE(sim.Started());
  ASSERT_TRUE(WaitFor(link, 10000));
  {
    TSerialConnection pool([&](int32_t) { return link; });
    ASSERT_GT(pool.OpenPort(1, 9600), 0);
    TTermMCR term(0, 1, 2, &pool);
    EXPECT_EQ(term.Poll(), 0);
    sim.Write("repeat 2 555\n");
    int32_t result = 0;
    // The command reaches the tool asynchronously through stdin, so the poll is repeated up to 50
    // times until the card shows.
    for (int i = 0; i < 50 && result != 555; ++i) result = term.Poll();
    EXPECT_EQ(result, 555);
  }
  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.Wait(10000), 0);
  EXPECT_FALSE(Exists(link));
  std::string out = sim.Output();
  EXPECT_NE(out.find("{\"event\":\"ready\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"addr\":2,\"cmd\":\"R\",\"data\":\"\",\"frame\":\"1B0203005257\""), std::string::npos)
      << out;
  EXPECT_NE(out.find("\"answer\":\"card\",\"badge\":555"), std::string::npos) << out;
  EXPECT_NE(out.find("\"cmd\":\"T\",\"data\":\"2482\""), std::string::npos) << out;
  EXPECT_NE(out.find("{\"event\":\"end\"}"), std::string::npos) << out;
}

// Three runs. A script that runs out ends the tool with status 0 and removes its link. With
// --keep-running, closing stdin does not end it but SIGINT does. A rejected command makes the exit
// status 1.
TEST(McrSimTool, EndsAtTheEndOfItsCommandsUnlessToldToKeepRunning) {
  TempDir dir;
  testing_support::WriteFile(dir / "script", "# a card, then end\ncard 1 42\nsleep 200\n");
  {
    SimProcess sim({"--link", dir / "tty", "--script", dir / "script"});
    ASSERT_TRUE(sim.Started());
    EXPECT_EQ(sim.Wait(10000), 0);
    EXPECT_FALSE(Exists(dir / "tty"));
    EXPECT_NE(sim.Output().find("mcr-sim: readers 1 on /dev/pts/"), std::string::npos);
  }
  {
    SimProcess sim({"--link", dir / "tty", "--keep-running"});
    ASSERT_TRUE(sim.Started());
    ASSERT_TRUE(WaitFor(dir / "tty", 10000));
    sim.CloseInput();
    EXPECT_EQ(sim.Wait(300), -1);  // still there after the end of its input
    sim.Signal(SIGINT);
    EXPECT_EQ(sim.Wait(10000), 0);
    EXPECT_FALSE(Exists(dir / "tty"));
  }
  {
    SimProcess sim({"--link", dir / "tty"});
    ASSERT_TRUE(sim.Started());
    sim.Write("bogus 1\nquit\n");
    EXPECT_EQ(sim.Wait(10000), 1);  // a rejected command shows in the status
  }
}

// --help exits with 0 and prints the usage, and address 0 is rejected with status 2.
TEST(McrSimTool, HelpAndBadOptions) {
  {
    SimProcess sim({"--help"});
    EXPECT_EQ(sim.Wait(10000), 0);
    std::string out = sim.Output();
    EXPECT_NE(out.find("Usage: mcr-sim"), std::string::npos);
    EXPECT_NE(out.find("repeat <addr> <badge>"), std::string::npos);
  }
  {
    SimProcess sim({"--address", "0"});
    EXPECT_EQ(sim.Wait(10000), 2);
  }
}

}  // namespace
