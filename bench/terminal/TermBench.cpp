// Durations of reader exchanges. An answered exchange cannot end before the
// 20 ms pause after the request plus the time the response needs on the line;
// these figures show how close the protocol stays to that floor, and what the
// polling thread spends in CPU time meanwhile (the "CPU" column: time of the
// polling thread alone, the emulator runs on its own thread).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/FakeClock.h"
#include "terminal/CTermMCR.h"
#include "terminal/USerial.h"
#include "tools/mcr-sim/SimLine.h"
#include "tools/mcr-sim/SimRunner.h"

namespace {

// The system clock, noting how much longer than asked its pauses took: on a
// loaded machine that, not the line, is most of what exceeds the floor.
class MeasuringClock final : public platform::Clock {
 public:
  double Now() const override { return platform::SystemClock().Now(); }
  uint32_t Ticks() const override { return platform::SystemClock().Ticks(); }
  void Sleep(uint32_t ms) override {
    auto start = std::chrono::steady_clock::now();
    platform::SystemClock().Sleep(ms);
    overshoot += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() - ms;
  }
  double overshoot = 0;  // ms in total
};

// Protocol work alone: in-memory readers and a clock whose pauses take no time.
void BM_PollProtocolOnly(benchmark::State& state) {
  mcrsim::Emulator emulator({1});
  mcrsim::EmulatorLine line(emulator);
  platform::FakeClock clock;
  TTermMCR term(0, 1, 1, &line, clock);
  size_t trace = 0;
  if (state.range(0) != 0) term.OnLog = [&](TTerm*, const std::string& text) { trace += text.size(); };
  emulator.Present(1, 12345, true);
  for (auto _ : state) {
    benchmark::DoNotOptimize(term.Poll());
    emulator.TakeRequests();
  }
  state.SetLabel(state.range(0) != 0 ? "with trace" : "no trace");
}
BENCHMARK(BM_PollProtocolOnly)->Arg(0)->Arg(1);

// One answered exchange with an in-process reader that has its answer ready.
void BM_ExchangeInMemory(benchmark::State& state) {
  mcrsim::Emulator emulator({1});
  mcrsim::EmulatorLine line(emulator);
  MeasuringClock clock;
  TTermMCR term(0, 1, 1, &line, clock);
  std::string payload;
  for (auto _ : state) {
    if (term.Exchange('R', "", payload) != 0) state.SkipWithError("exchange failed");
    emulator.TakeRequests();
  }
  state.counters["pause_over_ms"] = benchmark::Counter(clock.overshoot, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ExchangeInMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);

// The same through the port pool, a pseudo-terminal and mcr-sim; Arg 1 sends
// the response at the 9600-baud byte time, Arg 0 at once.
void BM_ExchangeOverPty(benchmark::State& state) {
  mcrsim::SimOptions options;
  options.pace = state.range(0) != 0;
  mcrsim::Simulator sim(options);
  if (sim.Open() != 0) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  std::string device = sim.DevicePath();
  TSerialConnection pool([&](int32_t) { return device; });
  pool.OpenPort(1, 9600);
  sim.Start();
  sim.Command(state.range(1) != 0 ? "repeat 1 12345" : "remove 1");
  sim.Sync(5000);
  MeasuringClock clock;
  TTermMCR term(0, 1, 1, &pool, clock);
  // Exchanges whose response was not complete when the 20 ms pause ended.
  int late = 0;
  term.OnLog = [&](TTerm*, const std::string& text) { late += text.find("Retry") != std::string::npos; };
  std::string payload;
  for (auto _ : state) {
    if (term.Exchange('R', "", payload) != 0) state.SkipWithError("exchange failed");
  }
  sim.Stop();
  state.counters["late"] = benchmark::Counter(late, benchmark::Counter::kAvgIterations);
  state.counters["pause_over_ms"] = benchmark::Counter(clock.overshoot, benchmark::Counter::kAvgIterations);
  state.SetLabel(std::string(options.pace ? "paced" : "at once") +
                 (state.range(1) != 0 ? ", card (11 bytes)" : ", nothing (7 bytes)"));
}
BENCHMARK(BM_ExchangeOverPty)
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(100);

// A reader that never answers: 50 empty receive calls with 10 ms pauses.
void BM_ExchangeSilent(benchmark::State& state) {
  mcrsim::SimOptions options;
  mcrsim::Simulator sim(options);
  if (sim.Open() != 0) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  std::string device = sim.DevicePath();
  TSerialConnection pool([&](int32_t) { return device; });
  pool.OpenPort(1, 9600);
  sim.Start();
  sim.Command("silent 1 on");
  sim.Sync(5000);
  TTermMCR term(0, 1, 1, &pool);
  for (auto _ : state) benchmark::DoNotOptimize(term.Poll());
  sim.Stop();
}
BENCHMARK(BM_ExchangeSilent)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// ReceiveByte with nothing arriving.
void BM_ReceiveNothing(benchmark::State& state) {
  mcrsim::SimOptions options;
  mcrsim::Simulator sim(options);
  if (sim.Open() != 0) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  std::string device = sim.DevicePath();
  TSerialConnection pool([&](int32_t) { return device; });
  pool.OpenPort(1, 9600);
  uint8_t b;
  for (auto _ : state) benchmark::DoNotOptimize(pool.ReceiveByte(1, b));
}
BENCHMARK(BM_ReceiveNothing)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(1000);

}  // namespace

BENCHMARK_MAIN();
