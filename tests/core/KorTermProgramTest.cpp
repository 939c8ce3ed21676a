// The korterm program end to end: a station directory, readers emulated on
// pseudo-terminals, the program started as a process of its own.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <fstream>
#include <string>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

#include "common/UCodePage.h"
#include "common/UTexts.h"
#include "core/UStationStatus.h"
#include "tests/core/NotifySocket.h"
#include "tests/core/SimReaders.h"
#include "tests/core/StationFixture.h"
#include "tests/support/TestSupport.h"
#include "tools/korterm-data/DataTool.h"

// End-to-end tests of korterm. Each test prepares a station through TestStation, starts korterm as
// a child process with Program, and drives it with card reads, deliveries and signals. It then
// checks the station's log, its bookings, the answers the simulated readers got, the child's
// standard output and error, and its exit status. ProgramTest's SetUp gives every test the same
// two ports, three terminals and one person. All fixture runs share one lock file path, so two
// korterm processes from the same test see each other. `environ` is declared so Program can pass
// this process's environment on to the child.
extern char** environ;

namespace {

using station::Model;
using station::Plan;
using station::SimPort;
using station::TestStation;
using station::WaitUntil;
using testing::ElementsAre;
using testing::HasSubstr;

// True when any line holds `part` anywhere inside it, so a test can match a log line by a
// fragment.
bool Contains(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// Counts only lines equal to `text` as a whole. The tests use it to count start lines across
// rebuilds, where a substring match could count other lines too.
size_t CountOf(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), text));
}

// One korterm process with its standard output and error in files.
class Program {
 public:
  // `stdout_fd` >= 0: standard output goes there instead of a file. `env`:
  // "NAME=value" entries added to this process's environment.
  Program(const std::string& dir, std::vector<std::string> args, int stdout_fd = -1,
          std::vector<std::string> env = {})
      : out_(dir + "out.txt"), err_(dir + "err.txt") {
    // The program path becomes argv[0]. `args` is taken by value, so the `data()` pointers below
    // point into strings that live until posix_spawn returns.
    args.insert(args.begin(), KORTERM_PATH);
    // argv and envp are arrays of pointers into strings owned by `args`, `env` and the
    // environment. Each ends with nullptr, as posix_spawn requires.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // The child gets this process's whole environment, followed by the `env` entries.
    for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A caller's descriptor is duplicated onto descriptor 1 in the child. Otherwise out.txt is
    // created or truncated, so each run's output stands alone.
    if (stdout_fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    // Standard error always goes to err.txt and is truncated at each start. A test that expects no
    // errors can therefore compare it with the empty string.
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // EXPECT rather than ASSERT, because gtest's fatal assertions cannot be used in a constructor.
    EXPECT_EQ(posix_spawn(&pid_, KORTERM_PATH, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  // A child that has not been reaped is killed with SIGKILL and reaped. A failed assertion
  // therefore never leaves a korterm running that could disturb the next test.
  ~Program() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  void Signal(int sig) const { kill(pid_, sig); }
  // The exit status; -1 when the program still runs after `timeout_ms`.
  int Wait(int timeout_ms = 15000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!exited_) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        // A normal exit gives its exit code. A death by signal gives 128 plus the signal number,
        // so SIGKILL (9) yields 137, which the kill test expects.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      // With a timeout of 0 this returns -1 after one check, or after a second check 20 ms later
      // if the clock has not moved yet.
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
  }
  // Calls Wait(0), so a child that has ended is reaped and its status recorded by this check too.
  bool Running() { return Wait(0) == -1; }
  std::string Out() const { return testing_support::ReadFile(out_); }
  std::string Err() const { return testing_support::ReadFile(err_); }

 private:
  // Paths are built by plain concatenation, so the `dir` given to the constructor must end with a
  // path separator.
  std::string out_, err_;
  pid_t pid_ = -1;
  // Set once the child is reaped. It keeps Wait from calling waitpid again and the destructor from
  // killing a reaped pid.
  bool exited_ = false;
  int status_ = -1;
};

class ProgramTest : public testing::Test {
 protected:
  // Reader addresses 1 and 2 sit on the first port and address 3 on the second. The ports are
  // mapped before WriteLocal writes the local file.
  void SetUp() override {
    port1_ = std::make_unique<SimPort>(std::vector<uint8_t>{1, 2});
    port2_ = std::make_unique<SimPort>(std::vector<uint8_t>{3});
    st_.MapPort(1, port1_->Device());
    st_.MapPort(2, port2_->Device());
    st_.WriteLocal();
    st_.WriteSettings(Terminals("Pforte"));
    // Person number 1 with badge 4711, the badge most tests present.
    st_.WritePersons({{1, 4711, 'M', "Muster"}});
    // At Tor person 1 may pass all day.
    st_.WritePlans(2, {{1, Plan(0, 1)}});
    st_.WriteModels(2, {{1, Model(0, 1439)}});
  }

  // Three terminals in order: two on port 1 and one on port 2. Logs and status output label them
  // S1T1 to S1T3. Only the first name varies, so a rename shows in the log as "S1T1 <name>".
  static std::vector<station::Terminal> Terminals(const std::string& first) {
    return {{"MCR", 1, first}, {"ZMCR", 1, "Tor"}, {"MCR", 2, "Halle"}};
  }

  // Every fixture run gets the station's program directory and the shared lock file. Extra options
  // come after these.
  std::vector<std::string> Args(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"--program-dir", st_.ProgramDir, "--lock-file", lock_};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  // Returns once each of the three reader addresses is being polled, so a card presented next
  // meets a serving korterm. Needed again after every start or rebuild.
  void WaitArmed() {
    ASSERT_TRUE(port1_->WaitForPolls(1, 2));
    ASSERT_TRUE(port1_->WaitForPolls(2, 2));
    ASSERT_TRUE(port2_->WaitForPolls(3, 2));
  }

  void Read(SimPort& port, uint8_t address, uint32_t badge) { PresentCard(st_, port, address, badge); }

  // Polls the station log for up to `timeout_ms` until some line contains `part`.
  bool LogHas(const std::string& part, int timeout_ms = 10000) {
    return WaitUntil([&] { return Contains(st_.LogLines(), part); }, timeout_ms);
  }

  void ServesWithStandardOutputUnread(bool reader_gone);

  TestStation st_;
  testing_support::TempDir scratch_;
  // Declared after `scratch_`, so the temporary directory is constructed before this path is built
  // from it.
  const std::string lock_ = scratch_ / "KORTERM.lock";
  std::unique_ptr<SimPort> port1_;
  std::unique_ptr<SimPort> port2_;
};

TEST_F(ProgramTest, ServesTheStationTakesDeliveriesAndStopsOnSigterm) {
  Program korterm(scratch_.Path(), Args());
  ASSERT_TRUE(LogHas("MCR-Server gestartet"));
  WaitArmed();

  // Address 1 books (kind 1). Address 2, Tor, checks access (kind 5, granted -1). The unknown
  // badge 999 at address 3 is still booked, under terminal number 3.
  Read(*port1_, 1, 4711);
  ASSERT_TRUE(LogHas("Buchung Ausweis 4711 (M.Muster) "));
  EXPECT_TRUE(LogHas("am Terminal \"S1T1 Pforte\""));
  Read(*port1_, 2, 4711);
  Read(*port2_, 3, 999);
  const auto bookings = st_.Bookings();
  ASSERT_EQ(bookings.size(), 3u);
  EXPECT_EQ(+bookings[0].Kind, 1);
  EXPECT_EQ(+bookings[1].Kind, 5);
  EXPECT_EQ(+bookings[1].AccessGranted, -1);
  EXPECT_EQ(+bookings[2].TermNo, 3);
  // The second answer, "T 90 94", is the one the kill test counts as the positive answer.
  EXPECT_THAT(station::Show(port1_->AnswersAfterCard(2, 4711)), ElementsAre("T 24 82", "T 90 94"));
  EXPECT_TRUE(LogHas("Erlaubter Zutritt Ausweis 4711 (M.Muster) Leser \"Z1 Tor\""));
  EXPECT_TRUE(LogHas("Buchung Ausweis 999 (" + std::string(texts::kInvalidBadgePerson) +
                     "Ausweis!)"));

  // New settings: the first terminal is renamed.
  st_.DeliverSettings(st_.SettingsText(Terminals("Eingang")));
  // A settings delivery rebuilds the server: a second start line appears, TEMPORIX.NEU is consumed
  // and the previous settings remain as TEMPORIX.BAK.
  ASSERT_TRUE(WaitUntil([&] { return CountOf(st_.LogLines(), "MCR-Server gestartet") == 2; }));
  EXPECT_TRUE(testing_support::Exists(st_.DataDir + "TEMPORIX.BAK"));
  EXPECT_FALSE(testing_support::Exists(st_.DataDir + "TEMPORIX.NEU"));
  // The rebuild restarts polling, so the readers must be armed again before the next card.
  WaitArmed();
  Read(*port1_, 1, 4711);
  EXPECT_TRUE(LogHas("am Terminal \"S1T1 Eingang\""));

  // New master data: the person's name changes, without a log line or a rebuild.
  const std::string neu = st_.DataDir + "STAMM.NEU/";
  st_.DeliverPersons({{1, 4711, 'N', "Neumann"}});
  // The hand-over is done only once both STAMM.NEU and STAMM.STA are gone. Exactly one new log
  // line, the booking, shows that no rebuild and no notice happened.
  ASSERT_TRUE(WaitUntil([&] { return !testing_support::Exists(neu); }));
  ASSERT_TRUE(WaitUntil([&] { return !testing_support::Exists(st_.DataDir + "STAMM.STA"); }));
  const size_t lines_before = st_.LogLines().size();
  Read(*port1_, 1, 4711);
  ASSERT_TRUE(LogHas("Buchung Ausweis 4711 (N.Neumann)"));
  EXPECT_EQ(st_.LogLines().size(), lines_before + 1);

  korterm.Signal(SIGTERM);
  EXPECT_EQ(korterm.Wait(), 0);
  const auto lines = st_.LogLines();
  // Two stop lines in all, because the rebuild also stopped the old server. The new-settings
  // notice is logged once.
  EXPECT_THAT(std::vector<std::string>(lines.end() - 1, lines.end()), ElementsAre("MCR-Server beendet"));
  EXPECT_EQ(CountOf(lines, texts::kTakesNewSettings), 1u);
  EXPECT_EQ(CountOf(lines, "MCR-Server beendet"), 2u);
  // Every log line went to standard output as well, in UTF-8.
  EXPECT_THAT(korterm.Out(), HasSubstr("MCR-Server gestartet"));
  // The text constants are in code page 1252 and are converted for comparison with standard
  // output, which is UTF-8.
  EXPECT_THAT(korterm.Out(), HasSubstr(Cp1252ToUtf8(texts::kTakesNewSettings)));
  EXPECT_EQ(korterm.Err(), "");
}

// Standard output that nobody reads, or whose reader went away (as after
// `korterm | head -n 1`): the server goes on serving and still stops in order.
void ProgramTest::ServesWithStandardOutputUnread(bool reader_gone) {
  int fds[2];
  // O_CLOEXEC keeps the read end out of the child, and posix_spawn's dup2 clears the flag on
  // descriptor 1. The child thus holds only the write end, and closing the read end here really
  // leaves no reader.
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  // A 4096-byte pipe fills within moments under the debug trace.
  ASSERT_GT(fcntl(fds[0], F_SETPIPE_SZ, 4096), 0);
  if (reader_gone) close(fds[0]);
  Program korterm(scratch_.Path(), Args({"-debug"}), fds[1]);
  // The child now holds the only write end.
  close(fds[1]);
  if (!reader_gone) {
    // The trace of every poll fills the pipe within moments.
    EXPECT_TRUE(WaitUntil([&] {
      int queued = 0;
      // More than 3500 of 4096 bytes queued means the pipe is practically full and korterm's
      // writes would block.
      return ioctl(fds[0], FIONREAD, &queued) == 0 && queued > 3500;
    }));
  }
  ASSERT_TRUE(LogHas("MCR-Server gestartet"));
  WaitArmed();
  Read(*port1_, 2, 4711);
  ASSERT_EQ(st_.Bookings().size(), 1u);
  EXPECT_THAT(station::Show(port1_->AnswersAfterCard(2, 4711)), ElementsAre("T 24 82", "T 90 94"));
  korterm.Signal(SIGTERM);
  EXPECT_EQ(korterm.Wait(), 0);
  EXPECT_EQ(st_.LogLines().back(), "MCR-Server beendet");
  const std::string err = korterm.Err();
  // With no reader at all, nothing is reported. With a full pipe, the notice is expected exactly
  // once: the first and last find positions match.
  if (reader_gone) {
    EXPECT_EQ(err, "");
  } else {
    const std::string notice = "Standard output is not being read";
    EXPECT_NE(err.find(notice), std::string::npos) << err;
    EXPECT_EQ(err.find(notice), err.rfind(notice)) << "said once";
    // The read end stays open until korterm has stopped, so the pipe stays full for the whole run.
    close(fds[0]);
  }
}

TEST_F(ProgramTest, StandardOutputThatNobodyReads) { ServesWithStandardOutputUnread(false); }
TEST_F(ProgramTest, StandardOutputWhoseReaderWentAway) { ServesWithStandardOutputUnread(true); }

// Card serials are unsigned 32-bit numbers; those of 2^31 and above are booked,
// logged and answered like any other badge.
TEST_F(ProgramTest, CardSerialWithTheTopBitSet) {
  Program korterm(scratch_.Path(), Args());
  ASSERT_TRUE(LogHas("MCR-Server gestartet"));
  WaitArmed();
  const std::string nobody = "(" + std::string(texts::kInvalidBadgePerson) + "Ausweis!)";
  Read(*port1_, 1, 3000000000u);
  Read(*port1_, 2, 4294967295u);
  const auto bookings = st_.Bookings();
  ASSERT_EQ(bookings.size(), 2u);
  // The unary plus turns each record field into a plain value before it is compared.
  EXPECT_EQ(+bookings[0].Badge, 3000000000u);
  EXPECT_EQ(+bookings[1].Badge, 4294967295u);
  // The unknown badge is denied at Tor: AccessGranted 0 and the answer "Q 00" in place of the
  // positive "T 90 94".
  EXPECT_EQ(+bookings[1].AccessGranted, 0);
  EXPECT_THAT(station::Show(port1_->AnswersAfterCard(2, 4294967295u)), ElementsAre("T 24 82", "Q 00"));
  EXPECT_TRUE(LogHas("Buchung Ausweis 3000000000 " + nobody));
  EXPECT_TRUE(LogHas("Unerlaubter Zutritt Ausweis 4294967295 " + nobody));
  korterm.Signal(SIGTERM);
  EXPECT_EQ(korterm.Wait(), 0);
}

TEST_F(ProgramTest, SecondInstanceEndsSilently) {
  Program first(scratch_.Path(), Args());
  ASSERT_TRUE(LogHas("MCR-Server gestartet"));
  const size_t lines = st_.LogLines().size();
  // A separate directory keeps the second process's out.txt and err.txt from overwriting the
  // first's.
  testing_support::TempDir other;
  Program second(other.Path(), Args());
  // The shared lock file makes the second instance end with status 2. It writes nothing and leaves
  // both the log and the first process untouched. SIGINT then ends the first with 0, as SIGTERM
  // does.
  EXPECT_EQ(second.Wait(), 2);
  EXPECT_EQ(second.Out(), "");
  EXPECT_EQ(second.Err(), "");
  EXPECT_EQ(st_.LogLines().size(), lines);
  EXPECT_TRUE(first.Running());
  first.Signal(SIGINT);
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(st_.LogLines().back(), "MCR-Server beendet");
}

TEST_F(ProgramTest, LockFileThatCannotBeOpenedIsAStartError) {
  // The lock file lies under a directory that does not exist, so opening it fails. The program
  // exits 1, names the path on standard error and logs nothing.
  const std::string lock = scratch_ / "NODIR/KORTERM.lock";
  Program korterm(scratch_.Path(), {"--program-dir", st_.ProgramDir, "--lock-file", lock});
  EXPECT_EQ(korterm.Wait(), 1);
  EXPECT_THAT(korterm.Err(), HasSubstr(lock));
  EXPECT_TRUE(st_.LogLines().empty());
}

TEST_F(ProgramTest, HangupRebuildsTheServer) {
  Program korterm(scratch_.Path(), Args({"-debug"}));
  ASSERT_TRUE(LogHas("MCR-Server gestartet"));
  // With -debug the log carries the trace of frames sent.
  EXPECT_TRUE(LogHas("'Send     '#27#1#3#0'RV'"));
  // SIGHUP rebuilds the server in the same process: a second start line appears, the process keeps
  // running and readers are polled again.
  korterm.Signal(SIGHUP);
  ASSERT_TRUE(WaitUntil([&] { return CountOf(st_.LogLines(), "MCR-Server gestartet") == 2; }));
  EXPECT_TRUE(korterm.Running());
  WaitArmed();
  Read(*port1_, 1, 4711);
  korterm.Signal(SIGTERM);
  EXPECT_EQ(korterm.Wait(), 0);
}

TEST_F(ProgramTest, TellsTheServiceManagerItsState) {
  station::NotifySocket manager(scratch_ / "notify");
  // The manager's environment entry is the only addition to the child's environment.
  Program korterm(scratch_.Path(), Args(), -1, {manager.Env()});
  const std::string ok = "STATUS=Alle Terminals OK";
  const std::string fault = "STATUS=Terminal \"S1T2 Tor\" gest\xC3\xB6rt";
  ASSERT_TRUE(manager.ReadUntil(ok));
  // Silencing address 2 on the first port makes Tor faulty in the reported status. Turning it back
  // on restores the all-OK status.
  port1_->Command("silent 2 on");
  ASSERT_TRUE(manager.ReadUntil(fault));
  port1_->Command("silent 2 off");
  ASSERT_TRUE(manager.ReadUntil(ok));
  korterm.Signal(SIGHUP);
  ASSERT_TRUE(manager.ReadUntil(ok));
  korterm.Signal(SIGTERM);
  ASSERT_TRUE(manager.ReadUntil("STOPPING=1"));
  EXPECT_EQ(korterm.Wait(), 0);
  // The full sequence: READY at start; status changes; RELOADING then READY around the SIGHUP
  // rebuild; STOPPING on SIGTERM.
  EXPECT_THAT(manager.Messages, ElementsAre("READY=1", ok, fault, ok, "RELOADING=1", "READY=1", ok,
                                            "STOPPING=1"));
  EXPECT_EQ(st_.LogLines().back(), "MCR-Server beendet");
}

TEST_F(ProgramTest, StatusCommandShowsTheRunningStation) {
  // Runs the data tool's status command inside this process, with the shared lock file appended.
  // Returns the exit code, the output and the error text.
  auto status = [&](std::vector<std::string> options) {
    options.insert(options.begin(), "status");
    options.insert(options.end(), {"--lock-file", lock_});
    std::istringstream in;
    std::ostringstream out, err;
    const int rc = korterm_data::Run(options, in, out, err);
    return std::make_tuple(rc, out.str(), err.str());
  };
  const std::string not_running = "the MCR-Server is not running";
  // Before korterm starts, status fails with 1 and reports that the server is not running.
  auto [rc0, out0, err0] = status({});
  EXPECT_EQ(rc0, 1);
  EXPECT_THAT(err0, HasSubstr(not_running));

  Program korterm(scratch_.Path(), Args());
  WaitArmed();
  Read(*port1_, 2, 4711);
  // The file is written every two seconds.
  std::string json;
  // The status file is rewritten only every two seconds, so this polls until the card at Tor shows
  // up as allowed. On failure it prints both the JSON and the error text.
  ASSERT_TRUE(WaitUntil([&] {
    json = std::get<1>(status({"--json"}));
    return json.find("\"allowed\": 1") != std::string::npos;
  })) << json << std::get<2>(status({"--json"}));
  EXPECT_THAT(json, testing::StartsWith("{\"state\": \"Alle Terminals OK\", \"updated\": \"20"));
  EXPECT_THAT(json, HasSubstr("{\"terminal\": \"S1T2 Tor\", \"port\": 1, \"address\": 2, "
                              "\"faulty\": false, \"exchanges\": "));
  EXPECT_THAT(json, HasSubstr("\"new_cards\": 1, \"repeats\": 0, \"allowed\": 1, \"denied\": 0, "
                              "\"not_stored\": 0, \"last_card\": \"20"));
  EXPECT_THAT(json, HasSubstr("{\"terminal\": \"S1T3 Halle\", \"port\": 2, \"address\": 3, "));
  EXPECT_THAT(json, HasSubstr("\"last_card\": null, \"faulty_since\": null}]}"));

  auto [rc1, table, err1] = status({});
  EXPECT_EQ(rc1, 0) << err1;
  std::vector<std::string> lines;
  std::istringstream rows(table);
  for (std::string line; std::getline(rows, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 7u) << table;
  EXPECT_EQ(lines[0], "State:   Alle Terminals OK");
  EXPECT_THAT(lines[3], testing::MatchesRegex("Terminal +Port +Addr +Faulty since +Exchanges +Answered "
                                              "+Timeouts +Frame errors +New cards +Repeats +Allowed "
                                              "+Denied +Not stored +Last card"));
  // Pforte's row: not faulty ("-"), all card counters 0 and no last card, since its card was never
  // read.
  EXPECT_THAT(lines[4], testing::MatchesRegex("S1T1 Pforte +1 +1 +- +[0-9]+ .* 0 +0 +0 +0 +0 +-"));
  EXPECT_THAT(lines[5], testing::StartsWith("S1T2 Tor "));

  korterm.Signal(SIGTERM);
  EXPECT_EQ(korterm.Wait(), 0);
  auto [rc2, out2, err2] = status({"--json"});
  EXPECT_EQ(rc2, 1);
  EXPECT_EQ(out2, "");
  EXPECT_THAT(err2, HasSubstr(not_running));
  // Once korterm has stopped, status fails again, and the status file derived from the lock path
  // is gone.
  EXPECT_FALSE(testing_support::Exists(StatusFileOf(lock_)));
}

TEST_F(ProgramTest, StartErrorsGoToStandardError) {
  // Strings such as "ge\xC3\xB6" "ffnet" are split because a hex escape would otherwise swallow
  // the following hex digit 'f'.
  struct Case {
    const char* name;
    std::function<void(TestStation&)> setup;
    std::string error;
  } cases[] = {
      {"port that cannot be opened",
       [](TestStation& st) {
         // Port 2 is remapped to a file that does not exist and the local file is rewritten, so
         // opening that port fails at start.
         st.MapPort(2, st.DataDir + "missing");
         st.WriteLocal();
       },
       "Comport 2 konnte nicht ge\xC3\xB6" "ffnet werden!"},
      {"settings that cannot be read",
       [](TestStation& st) { testing_support::WriteFile(st.DataDir + "TEMPORIX.INI", "[x]\r\n"); },
       "Fehler beim Lesen der Grundeinstellung"},
      {"master data missing",
       [](TestStation& st) {
         // The master data directory is removed and STAMM becomes an empty file, so the station's
         // mini master data cannot be found.
         DeleteTree(st.StammDir);
         testing_support::WriteFile(st.DataDir + "STAMM", "");
       },
       "Ministamm f\xC3\xBCr Station S1 nicht gefunden"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh station for each case. The fixture's ports and lock file are reused, which is
    // possible because no other korterm runs during this test.
    TestStation st;
    st.MapPort(1, port1_->Device());
    st.MapPort(2, port2_->Device());
    st.WriteLocal();
    st.WriteSettings(Terminals("Pforte"));
    st.WritePersons({});
    c.setup(st);
    testing_support::TempDir out;
    Program korterm(out.Path(), {"--program-dir", st.ProgramDir, "--lock-file", lock_});
    EXPECT_EQ(korterm.Wait(), 1);
    // A start error gives exit status 1 and exactly this text: a header ending in "\r\n", then the
    // case's message and "\n".
    EXPECT_EQ(korterm.Err(), "Fehler beim Starten des Temporix 32 - MCR-Server:\r\n" + c.error + "\n");
  }
}

TEST_F(ProgramTest, FailedRebuildEndsWithStatusOne) {
  Program korterm(scratch_.Path(), Args());
  ASSERT_TRUE(LogHas("MCR-Server gestartet"));
  // Settings without the needed content make the rebuild fail. The process then ends with status 1
  // and the error on standard error, after logging the stop line.
  st_.DeliverSettings("[Installation]\r\n");
  EXPECT_EQ(korterm.Wait(), 1);
  EXPECT_THAT(korterm.Err(), HasSubstr("Fehler beim Lesen der Grundeinstellung"));
  EXPECT_EQ(st_.LogLines().back(), "MCR-Server beendet");
}

// korterm killed at random moments while a reader streams cards, started again
// each time: every card that got the positive answer is booked exactly once, and
// the booking file holds whole records only.
TEST_F(ProgramTest, KilledAtRandomMomentsLosesNoAnsweredCard) {
  constexpr int kKills = 20;
  constexpr int32_t kFirstBadge = 5000;  // the automatic range lets all of them in
  // Badges 5000 to 5999 are let in automatically at Tor, so every card streamed from 5000 on must
  // be booked as an allowed access at terminal 2.
  st_.WriteLocal("AutoZutrV2=5000\r\nAutoZutrB2=5999\r\n");
  const unsigned seed = std::random_device{}();
  // The seed appears in every failure message, so a failing sequence of kill moments can be run
  // again.
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);

  // The reader at Tor: the next card as soon as the last one was read.
  std::atomic<bool> streaming{true};
  std::atomic<int32_t> presented{kFirstBadge - 1};
  // True once the simulator has recorded a request from address 2 that was answered with this
  // card, that is, once korterm fetched it.
  auto read = [&](int32_t badge) {
    const auto requests = port1_->RequestsOf(2);
    return std::any_of(requests.begin(), requests.end(), [&](const mcrsim::Request& q) {
      return q.answer == "card" && q.badge == badge;
    });
  };
  // Presents the next badge only after korterm fetched the previous one, or waits up to 60 s.
  // `presented` is set after the command, so every badge below `presented` has been fetched.
  std::thread stream([&] {
    while (streaming) {
      const int32_t badge = presented + 1;
      port1_->Command("card 2 " + std::to_string(badge));
      presented = badge;
      WaitUntil([&] { return !streaming || read(badge); }, 60000);
    }
  });
  // Stops and joins the stream thread on every way out of the test, including an ASSERT returning
  // early. A joinable std::thread destroyed unjoined would call std::terminate.
  struct Join {
    std::atomic<bool>& streaming;
    std::thread& stream;
    ~Join() {
      streaming = false;
      if (stream.joinable()) stream.join();
    }
  } join{streaming, stream};

  for (int kill = 0; kill < kKills; ++kill) {
    Program korterm(scratch_.Path(), Args());
    // Each round waits until korterm polls Tor, lets it run a random 0 to 1199 ms, then kills it
    // without warning.
    ASSERT_TRUE(port1_->WaitForPolls(2, 1)) << "not serving after kill " << kill;
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 1200));
    korterm.Signal(SIGKILL);
    ASSERT_EQ(korterm.Wait(), 128 + SIGKILL);
  }
  // A last run answers a card presented after its start, then stops in order.
  {
    Program korterm(scratch_.Path(), Args());
    // `presented - 1` is used because the stream only moves on after a card is fetched. Example:
    // with `waiting` at 5030, once `presented` is 5032, card 5031 was fetched after this start,
    // and its positive answer is awaited.
    const int32_t waiting = presented;
    ASSERT_TRUE(WaitUntil([&] {
      const auto answers = station::Show(port1_->AnswersAfterCard(2, presented - 1));
      return presented - 1 > waiting &&
             std::find(answers.begin(), answers.end(), "T 90 94") != answers.end();
    }));
    // The stream stops before SIGTERM, so no card is half presented while the process stops in
    // order.
    streaming = false;
    stream.join();
    ASSERT_TRUE(port1_->WaitForPolls(2, 1));
    korterm.Signal(SIGTERM);
    EXPECT_EQ(korterm.Wait(), 0);
  }

  const std::string file = testing_support::ReadFile(st_.DataDir + "BUCHUNG1.DAT");
  // Killed writes must leave no partial record: the file size is a whole multiple of the record
  // size.
  EXPECT_EQ(file.size() % sizeof(TBookingRecord), 0u);
  std::map<int32_t, int> booked;
  for (const TBookingRecord& b : st_.Bookings()) {
    EXPECT_EQ(+b.Kind, 5);
    EXPECT_EQ(+b.AccessGranted, -1);
    EXPECT_EQ(+b.TermNo, 2);
    ++booked[b.Badge];
  }
  int answered = 0;
  // Every card with a positive answer is booked exactly once. Any presented card, answered or not,
  // is booked at most once.
  for (int32_t badge = kFirstBadge; badge <= presented; ++badge) {
    const auto answers = station::Show(port1_->AnswersAfterCard(2, badge));
    const bool positive = std::find(answers.begin(), answers.end(), "T 90 94") != answers.end();
    answered += positive ? 1 : 0;
    if (positive) {
      EXPECT_EQ(booked[badge], 1) << "badge " << badge;
    }
    EXPECT_LE(booked[badge], 1) << "badge " << badge;
  }
  // Cards went through between the kills (about one a round; slow machines get fewer).
  EXPECT_GE(answered, kKills / 4);
  std::printf("[          ] %d cards presented, %d answered positively, %zu booked, %d kills\n",
              presented - kFirstBadge + 1, answered, booked.size(), kKills);
}

// Writes `bytes` into `path` piece by piece, one piece every 200 ms, as a
// delivery that is still being written (far less than the settling time apart).
class Trickle {
 public:
  Trickle(std::string path, std::string bytes, size_t pieces)
      : thread_([path = std::move(path), bytes = std::move(bytes), pieces] {
          // Piece size is the ceiling of size over pieces. Example: 1000 bytes in 16 pieces gives
          // steps of 63, so 15 pieces of 63 and a last one of 55. Empty `bytes` writes nothing.
          const size_t step = (bytes.size() + pieces - 1) / pieces;
          for (size_t at = 0; at < bytes.size(); at += step) {
            // Each piece reopens the file in append mode and closes it again, so the file visibly
            // grows between pieces. There is a 200 ms pause after every piece, the last one
            // included.
            std::ofstream out(path, std::ios::binary | std::ios::app);
            out << bytes.substr(at, step);
            out.close();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
          }
        }) {}
  // Joining in the destructor means a test that ends early still waits for the writer thread.
  ~Trickle() { Join(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

TEST_F(ProgramTest, DeliveriesStillBeingWrittenWaitUntilTheySettle) {
  Program korterm(scratch_.Path(), Args());
  ASSERT_TRUE(LogHas("MCR-Server gestartet"));
  WaitArmed();

  // Master data filled in place: the old persons serve until it has settled.
  const std::string neu = st_.DataDir + "STAMM.NEU/";
  platform::CreateDirs(neu);
  station::TestStation other;
  // The second station only produces the bytes of a mini master file with two persons.
  other.WritePersons({{1, 4711, 'N', "Neumann"}, {2, 4712, 'Z', "Zweite"}});
  Trickle stamm(neu + st_.MiniName(), station::ReadFile(other.StammDir + other.MiniName()), 16);
  // After one second the file is still growing, so the old person data must still answer.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  Read(*port1_, 1, 4711);
  EXPECT_TRUE(LogHas("Buchung Ausweis 4711 (M.Muster)"));
  // Once writing has finished and STAMM.NEU is gone, the second person is known.
  stamm.Join();
  ASSERT_TRUE(WaitUntil([&] { return !testing_support::Exists(neu); }));
  Read(*port1_, 1, 4712);
  EXPECT_TRUE(LogHas("Buchung Ausweis 4712 (Z.Zweite)"));

  // Settings written in place: taken over whole, with one rebuild.
  Trickle settings(st_.DataDir + "TEMPORIX.NEU", st_.SettingsText(Terminals("Eingang")), 10);
  settings.Join();
  ASSERT_TRUE(WaitUntil([&] { return CountOf(st_.LogLines(), "MCR-Server gestartet") == 2; }));
  WaitArmed();
  Read(*port1_, 1, 4711);
  EXPECT_TRUE(LogHas("am Terminal \"S1T1 Eingang\""));
  EXPECT_TRUE(korterm.Running());
  const auto lines = st_.LogLines();
  for (const char* name : {"STAMM.NEU", "TEMPORIX.NEU"}) {
    // The "still being written" notice appears exactly once per delivery, however many pieces
    // arrive.
    EXPECT_EQ(CountOf(lines, "Lieferung \"" + std::string(name) +
                                 "\" wird noch geschrieben, die \xDC" "bernahme wartet"),
              1u);
  }
  korterm.Signal(SIGTERM);
  EXPECT_EQ(korterm.Wait(), 0);
}

TEST_F(ProgramTest, HandOverCutShortIsCompletedAtTheStartAndNeverRepeatsRebuilds) {
  const std::string old_ini = st_.SettingsText(Terminals("Alt"));
  const std::string sne = st_.SettingsText(Terminals("Neu"));
  struct Case {
    const char* what;
    const char* old_name;  // where the previous settings are
    bool then_deliver;     // a leftover while it runs, and a delivery
  } cases[] = {{"cut short after the settings were moved", "TEMPORIX.BAK", false},
               {"cut short before the settings were moved", "TEMPORIX.INI", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink((st_.DataDir + "TEMPORIX.INI").c_str());
    testing_support::WriteFile(st_.DataDir + c.old_name, old_ini);
    testing_support::WriteFile(st_.DataDir + "TEMPORIX.SNE", sne);
    // The log accumulates over both cases, so starts are counted relative to this value.
    const size_t starts = CountOf(st_.LogLines(), "MCR-Server gestartet");
    Program korterm(scratch_.Path(), Args());
    ASSERT_TRUE(
        WaitUntil([&] { return CountOf(st_.LogLines(), "MCR-Server gestartet") > starts; }));
    // In both cases the start completes the hand-over: TEMPORIX.INI holds the new settings,
    // TEMPORIX.BAK the previous ones, and TEMPORIX.SNE is gone.
    EXPECT_EQ(testing_support::ReadFile(st_.DataDir + "TEMPORIX.INI"), sne);
    EXPECT_EQ(testing_support::ReadFile(st_.DataDir + "TEMPORIX.BAK"), old_ini);
    EXPECT_FALSE(testing_support::Exists(st_.DataDir + "TEMPORIX.SNE"));
    WaitArmed();
    Read(*port1_, 1, 4711);
    EXPECT_TRUE(LogHas("am Terminal \"S1T1 Neu\""));

    if (c.then_deliver) {
      // A leftover while the server runs: a delivery still makes one rebuild.
      const std::string eingang = st_.SettingsText(Terminals("Eingang"));
      // A stale TEMPORIX.SNE appears while korterm runs, together with a real delivery. Exactly
      // one further rebuild follows, still only one after 3 s, and TEMPORIX.INI ends as the
      // delivered text.
      testing_support::WriteFile(st_.DataDir + "TEMPORIX.SNE", old_ini);
      st_.DeliverSettings(eingang);
      auto started = [&] { return CountOf(st_.LogLines(), "MCR-Server gestartet"); };
      ASSERT_TRUE(WaitUntil([&] { return started() == starts + 2; }));
      std::this_thread::sleep_for(std::chrono::milliseconds(3000));
      EXPECT_EQ(started(), starts + 2);
      EXPECT_EQ(testing_support::ReadFile(st_.DataDir + "TEMPORIX.INI"), eingang);
      EXPECT_FALSE(testing_support::Exists(st_.DataDir + "TEMPORIX.NEU"));
    }
    korterm.Signal(SIGTERM);
    EXPECT_EQ(korterm.Wait(), 0);
  }
}

TEST_F(ProgramTest, PersonsAddedByADeliveryAreFoundAtOnce) {
  Program korterm(scratch_.Path(), Args());
  ASSERT_TRUE(LogHas("MCR-Server gestartet"));
  WaitArmed();
  // Person 5 lies behind the old end of the data file; at Tor it may pass all day.
  const std::string tmp = st_.DataDir + "STAMM.TMP/";
  platform::CreateDirs(tmp);
  // The new data is built in STAMM.TMP and renamed to STAMM.NEU without replacing anything, so the
  // delivery appears whole in one step.
  st_.WritePersons({{1, 4711, 'M', "Muster"}, {5, 4712, 'N', "Neu"}}, tmp);
  st_.WritePlans(2, {{1, Plan(0, 1)}, {5, Plan(0, 1)}}, tmp);
  st_.WriteModels(2, {{1, Model(0, 1439)}}, tmp);
  ASSERT_EQ(platform::RenameNoReplace(st_.DataDir + "STAMM.TMP", st_.DataDir + "STAMM.NEU"), 0);
  ASSERT_TRUE(WaitUntil([&] { return !testing_support::Exists(st_.DataDir + "STAMM.NEU"); }));
  Read(*port1_, 1, 4712);
  Read(*port1_, 2, 4712);
  EXPECT_TRUE(LogHas("Buchung Ausweis 4712 (N.Neu)"));
  EXPECT_TRUE(LogHas("Erlaubter Zutritt Ausweis 4712 (N.Neu)"));
  EXPECT_THAT(station::Show(port1_->AnswersAfterCard(2, 4712)), ElementsAre("T 24 82", "T 90 94"));
  // Person 5 is found for both booking and access with no rebuild: the start line still appears
  // only once.
  EXPECT_EQ(CountOf(st_.LogLines(), "MCR-Server gestartet"), 1u);
  korterm.Signal(SIGTERM);
  EXPECT_EQ(korterm.Wait(), 0);
}

TEST(ProgramOptions, HelpVersionAndWrongOptions) {
  testing_support::TempDir dir;
  // Run without the fixture, since only the command line is tested.
  Program help(dir.Path(), {"--help"});
  EXPECT_EQ(help.Wait(), 0);
  for (const char* part : {"--program-dir", "--lock-file", "-DEBUG", "S:<n>", "[Ports]", "COM3=",
                           "LOCAL.INI", "TEMPORIX.NEU", "STAMM.NEU", "SIGHUP", "2   another instance"})
    EXPECT_THAT(help.Out(), HasSubstr(part));
  Program version(dir.Path(), {"--version"});
  EXPECT_EQ(version.Wait(), 0);
  EXPECT_EQ(version.Out(), std::string("korterm ") + MCR_VERSION + "\n");
  Program wrong(dir.Path(), {"--frobnicate"});
  // An unknown option ends with status 64 and names the option on standard error.
  EXPECT_EQ(wrong.Wait(), 64);
  EXPECT_THAT(wrong.Err(), HasSubstr("--frobnicate"));
}

}  // namespace
