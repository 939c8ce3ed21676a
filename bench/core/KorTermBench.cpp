// The korterm program's cost at rest: CPU time and resident size of the process
// while it polls 8 readers on 4 lines (or 32 on 8) without cards (emulated on pseudo-terminals by this
// program, so their work is not counted), with 9 999 persons in the master data.
// Arg 0: the readers answer; arg 1: nobody answers (every poll runs into its
// time-out). CPU is user + system time of korterm over the measured span, in
// percent of one core; rss_kb is VmRSS at the end, hwm_kb the peak (VmHWM);
// first_hwm_kb the peak of the first start, which builds the index file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/core/StationFixture.h"
#include "tools/mcr-sim/SimRunner.h"

extern char** environ;

namespace {

using Steady = std::chrono::steady_clock;

// User + system time of a process in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  long long utime = 0, stime = 0;
  for (int i = 3; fields >> f; ++i) {  // field 3 is the state
    if (i == 14) utime = std::stoll(f);
    if (i == 15) {
      stime = std::stoll(f);
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A line of /proc/<pid>/status in kB ("VmRSS", "VmHWM").
long StatusKb(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

// Starts korterm on the station, its standard output thrown away; -1 on failure.
pid_t Spawn(const station::TestStation& st) {
  std::vector<std::string> args = {KORTERM_PATH, "--program-dir", st.ProgramDir, "--lock-file",
                                   st.DataDir + "KORTERM.lock"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, KORTERM_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

void BM_KorTermAtRest(benchmark::State& state) {
  const bool silent = state.range(0) != 0;
  const int ports = static_cast<int>(state.range(1));
  const int per_port = static_cast<int>(state.range(2));
  constexpr int kPersons = 9999;
  constexpr int kMeasureSeconds = 10;

  station::TestStation st;
  std::vector<std::unique_ptr<mcrsim::Simulator>> sims;
  std::vector<station::Terminal> terminals;
  // Reader addresses follow the list position: port p carries positions
  // per_port * (p - 1) + 1 to per_port * p.
  for (int i = 0; i < ports * per_port; ++i)
    terminals.push_back({i % 2 == 0 ? "MCR" : "ZMCR", i / per_port + 1,
                         std::string(1, 'T').append(std::to_string(i + 1))});
  for (int p = 1; p <= ports; ++p) {
    mcrsim::SimOptions options;
    // Address 99 belongs to no reader of the station: nobody answers.
    options.addresses = {99};
    if (!silent) {
      options.addresses.clear();
      for (int a = per_port * (p - 1) + 1; a <= per_port * p; ++a)
        options.addresses.push_back(static_cast<uint8_t>(a));
    }
    sims.push_back(std::make_unique<mcrsim::Simulator>(options));
    if (sims.back()->Open() != 0) {
      state.SkipWithError("no pseudo-terminal");
      return;
    }
    sims.back()->Start();
    st.MapPort(p, sims.back()->DevicePath());
  }
  st.WriteLocal();
  st.WriteSettings(terminals);
  std::vector<station::Person> persons;
  for (int i = 1; i <= kPersons; ++i)
    persons.push_back({i, 100000 + i, 'P', std::string("Person ").append(std::to_string(i))});
  st.WritePersons(persons);

  // The first start builds the master data's index file (a one-time peak of
  // memory); the measured start finds it in place, as every later start does.
  const pid_t first = Spawn(st);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const long first_hwm_kb = StatusKb(first, "VmHWM");
  if (first > 0) {
    kill(first, SIGTERM);
    waitpid(first, nullptr, 0);
  }
  const pid_t pid = Spawn(st);
  if (first <= 0 || pid <= 0) {
    state.SkipWithError("korterm could not be started");
    return;
  }

  double cpu_percent = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::seconds(3));  // start and first passes
    const double c0 = CpuSeconds(pid);
    const auto t0 = Steady::now();
    std::this_thread::sleep_for(std::chrono::seconds(kMeasureSeconds));
    const double c1 = CpuSeconds(pid);
    const double wall = std::chrono::duration<double>(Steady::now() - t0).count();
    cpu_percent = 100.0 * (c1 - c0) / wall;
    state.SetIterationTime(wall);
  }
  state.counters["cpu_percent"] = cpu_percent;
  state.counters["rss_kb"] = static_cast<double>(StatusKb(pid, "VmRSS"));
  state.counters["hwm_kb"] = static_cast<double>(StatusKb(pid, "VmHWM"));
  state.counters["first_hwm_kb"] = static_cast<double>(first_hwm_kb);
  const bool still_running = waitpid(pid, nullptr, WNOHANG) == 0;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  for (auto& sim : sims) sim->Stop();
  if (!still_running) state.SkipWithError("korterm ended early (start error?)");
  state.SetLabel(std::to_string(ports * per_port) + " readers on " + std::to_string(ports) +
                 (silent ? " lines, none answering" : " lines answering, no cards"));
}
BENCHMARK(BM_KorTermAtRest)
    ->Args({0, 4, 2})
    ->Args({1, 4, 2})
    ->Args({0, 8, 4})
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
