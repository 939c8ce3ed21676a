// The server's two hot paths.
//
// Poll cycle: a pass over n answering readers cannot be shorter than
// n x (20 ms pause after the request + the response's transfer) + 50 ms after the
// pass. BM_PollCycle runs the reader handler against emulated readers on
// pseudo-terminals and reports the measured pass against that floor ("ratio").
//
// Card read: BM_CardRead calls the server object's card-read processing at an
// access reader of a started server with 9 999 persons, plan and model files:
// lookup, access decision, one booking appended and synced, one log line. The
// mandated pauses lie outside it (they belong to the polling thread). Reported:
// median and 99th percentile of single calls. The station lives in the
// temporary directory (TMPDIR): on a disk the booking's sync dominates, which
// BM_BookingWriteOnly shows alone; run with TMPDIR=/dev/shm for the rest.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/CKonfigTerm.h"
#include "core/CKorTerm.h"
#include "platform/Clock.h"
#include "terminal/CTermHandler.h"
#include "terminal/USerial.h"
#include "tests/core/StationFixture.h"
#include "tools/mcr-sim/SimRunner.h"

namespace {

using Steady = std::chrono::steady_clock;

constexpr double kByteMs = 10.0 * 1000.0 / 9600.0;  // 8N1: ten bits a byte
constexpr int kNothingResponseBytes = 7;            // ESC 00 L addr 'R' data sum

std::unique_ptr<mcrsim::Simulator> StartSim(std::vector<uint8_t> addresses, bool pace) {
  mcrsim::SimOptions options;
  options.addresses = std::move(addresses);
  options.record = true;
  options.pace = pace;
  auto sim = std::make_unique<mcrsim::Simulator>(options);
  if (sim->Open() != 0) return nullptr;
  sim->Start();
  return sim;
}

// Arg 0: responses at once; arg 1: responses paced at 9600 baud.
void BM_PollCycle(benchmark::State& state) {
  const bool pace = state.range(0) != 0;
  constexpr int kReaders = 4;
  constexpr size_t kPasses = 60;
  std::vector<std::unique_ptr<mcrsim::Simulator>> sims;
  for (int i = 0; i < kReaders; ++i) sims.push_back(StartSim({1}, pace));
  for (const auto& sim : sims) {
    if (!sim) {
      state.SkipWithError("no pseudo-terminal");
      return;
    }
  }
  SerialConnection = std::make_unique<TSerialConnection>(
      [&sims](int32_t port_no) { return sims.at(static_cast<size_t>(port_no - 1))->DevicePath(); });
  auto handler = std::make_unique<TTermMCRHandler>(
      TDeliveryWatch{[] { return false; }, "/nonexistent-korterm-bench/"});
  for (int i = 0; i < kReaders; ++i) {
    handler->AddReader(i, i + 1, 1);
    SerialConnection->OpenPort(i + 1, 9600);
  }
  handler->Start();
  const mcrsim::Simulator& last = *sims.back();
  last.WaitForRequests(3, 5000);  // warmed up

  double pass_ms = 0;
  for (auto _ : state) {
    const size_t from = last.Requests().size();
    last.WaitForRequests(from + 1, 5000);  // at a pass boundary
    const auto t0 = Steady::now();
    last.WaitForRequests(from + 1 + kPasses, 60000);
    pass_ms = std::chrono::duration<double, std::milli>(Steady::now() - t0).count() / kPasses;
    state.SetIterationTime(pass_ms / 1000.0);
  }
  handler.reset();
  SerialConnection.reset();
  for (auto& sim : sims) sim->Stop();

  const double transfer = pace ? kNothingResponseBytes * kByteMs : 0.0;
  const double floor_ms = kReaders * (20.0 + transfer) + 50.0;
  state.counters["pass_ms"] = pass_ms;
  state.counters["floor_ms"] = floor_ms;
  state.counters["ratio"] = pass_ms / floor_ms;
  state.SetLabel(pace ? "4 readers, paced 9600 baud" : "4 readers, answers at once");
}
BENCHMARK(BM_PollCycle)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// A started server on a station with an MCR and a ZMCR reader (position 2),
// 9 999 persons, their access plans and 128 models that admit all day.
struct CardReadStation {
  static constexpr int kPersons = 9999;
  static constexpr int kReaderNo = 2;

  CardReadStation() {
    sim = StartSim({1, 2}, false);
    if (!sim) return;
    st.MapPort(1, sim->DevicePath());
    st.WriteLocal();
    st.WriteSettings({{"MCR", 1, "Pforte"}, {"ZMCR", 1, "Tor"}});
    std::vector<station::Person> persons;
    std::map<int32_t, TZutPlanRecord> plans;
    for (int i = 1; i <= kPersons; ++i) {
      persons.push_back({i, 100000 + i, 'P', std::string("Person ").append(std::to_string(i))});
      plans[i] = station::Plan(platform::SystemClock().Now() - 10, i % 100,
                               std::vector<uint8_t>(300, static_cast<uint8_t>(i % 128)));
    }
    std::map<int32_t, TZutModRecord> models;
    for (int m = 0; m < 128; ++m) models[m] = station::Model(0, 1439);
    st.WritePersons(persons);
    st.WritePlans(kReaderNo, plans);
    st.WriteModels(kReaderNo, models);
    server = std::make_unique<TKorTerm>(TServerOptions{st.ProgramDir, {}}, platform::SystemClock(),
                                        false);
  }
  // Empty when the server runs.
  std::string Error() const {
    if (!sim) return "no pseudo-terminal";
    return server->ErrorText();
  }

  station::TestStation st;
  std::unique_ptr<mcrsim::Simulator> sim;
  std::unique_ptr<TKorTerm> server;
};

void Report(benchmark::State& state, std::vector<double>& samples) {
  std::sort(samples.begin(), samples.end());
  if (samples.empty()) return;
  state.counters["median_ms"] = samples[samples.size() / 2];
  state.counters["p99_ms"] = samples[samples.size() * 99 / 100];
  state.SetLabel("dir " + platform::TempDirectory());
}

void BM_CardRead(benchmark::State& state) {
  CardReadStation s;
  if (!s.Error().empty()) {
    state.SkipWithError(s.Error().c_str());
    return;
  }
  TKorTerm& server = *s.server;
  // A reader object of its own for the ZMCR terminal: the polling thread keeps
  // polling the handler's readers meanwhile.
  TTermMCR reader(CardReadStation::kReaderNo - 1, 1, 2);
  std::vector<double> samples;
  int i = 0;
  for (auto _ : state) {
    reader.LastBadge = 100000 + 1 + (i++ * 7919) % CardReadStation::kPersons;
    bool answer = false;
    int32_t number = 0;
    const auto t0 = Steady::now();
    server.Handler->WithLock([&] { server.CardRead(server.Handler.get(), &reader, answer, number); });
    const double ms = std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
    samples.push_back(ms);
    state.SetIterationTime(ms / 1000.0);
    if (!answer || number != 2) state.SkipWithError("access not granted");
  }
  Report(state, samples);
}
BENCHMARK(BM_CardRead)->Iterations(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The share of the booking alone (appended and put on stable storage), for
// reading the figure above.
void BM_BookingWriteOnly(benchmark::State& state) {
  CardReadStation s;
  if (!s.Error().empty()) {
    state.SkipWithError(s.Error().c_str());
    return;
  }
  TKorTerm& server = *s.server;
  std::vector<double> samples;
  for (auto _ : state) {
    bool ok = false;
    const auto t0 = Steady::now();
    server.Handler->WithLock([&] { ok = server.Bookings->Write(); });
    const double ms = std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
    samples.push_back(ms);
    state.SetIterationTime(ms / 1000.0);
    if (!ok) state.SkipWithError("booking not written");
  }
  Report(state, samples);
}
BENCHMARK(BM_BookingWriteOnly)->Iterations(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
