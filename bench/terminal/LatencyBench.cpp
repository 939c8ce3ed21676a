// Latency of the reader handler at scale, against readers emulated on
// pseudo-terminals (one simulator per line) that answer at once.
//
// BM_PollCycle: every reader's poll cycle (mean time between two of its polls)
//   with all readers answering; "worst_ms" is the slowest reader's cycle,
//   "floor_ms" readers per line x 20 ms + 50 ms, "ratio" worst / floor.
// BM_SilentReader: 8 readers on 2 lines. The others' worst cycle with all
//   answering, then with reader 1 silent and reported faulty ("ratio"); then
//   reader 1 answers again: "recovery_ms" from its first answer to the report.
// BM_ShiftChange: 4 access readers on one line, the receiver answers every card
//   positively. From presenting a card (the emulator command) to the positive
//   answer on the line: first one card at a time ("single_p95_ms"), then a card
//   at each reader about every 2 s ("shift_p95_ms"); "ratio" shift / single.
// BM_CardToAnswer: one access reader alone on its line; from its poll that
//   reports the card to the positive answer, against the floor of the pauses
//   (the poll's 20 ms + 100 ms + the acknowledgement's 20 ms + 200 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "terminal/CTermHandler.h"
#include "terminal/USerial.h"
#include "tools/mcr-sim/SimRunner.h"

namespace {

using Steady = std::chrono::steady_clock;

double Ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> v, int p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * static_cast<size_t>(p) / 100)];
}

// Readers on `lines` serial lines, `per_line` on each (addresses 1..per_line),
// served by a handler through the process-wide port pool.
class Rig {
 public:
  Rig(int lines, int per_line) : per_line_(per_line) {
    for (int l = 0; l < lines; ++l) {
      mcrsim::SimOptions options;
      options.addresses.clear();
      for (int a = 1; a <= per_line; ++a) options.addresses.push_back(static_cast<uint8_t>(a));
      options.record = true;
      sims_.push_back(std::make_unique<mcrsim::Simulator>(options));
      if (sims_.back()->Open() != 0) return;
      sims_.back()->Start();
    }
    SerialConnection = std::make_unique<TSerialConnection>(
        [this](int32_t port_no) { return sims_.at(static_cast<size_t>(port_no - 1))->DevicePath(); });
    handler_ = std::make_unique<TTermMCRHandler>(
        TDeliveryWatch{[] { return false; }, "/nonexistent-korterm-bench/"});
    for (int l = 0; l < lines; ++l) {
      for (int a = 1; a <= per_line; ++a) handler_->AddReader(l * per_line + a - 1, l + 1, static_cast<uint8_t>(a));
      SerialConnection->OpenPort(l + 1, 9600);
    }
    handler_->OnReaderState = [this](TTermMCRHandler*, TTermMCR* reader) {
      std::lock_guard<std::mutex> hold(mutex_);
      states_.push_back({reader->TermIndex, reader->Faulty.load(), Steady::now()});
    };
    handler_->OnCardRead = [](TTermMCRHandler*, TTermMCR*, bool& answer, int32_t& number) {
      answer = true;
      number = 2;
    };
    handler_->Start();
    ok_ = true;
  }
  ~Rig() {
    handler_.reset();
    SerialConnection.reset();
    for (auto& sim : sims_) sim->Stop();
  }
  bool Ok() const { return ok_; }
  mcrsim::Simulator& Line(int l) { return *sims_.at(static_cast<size_t>(l)); }
  int Lines() const { return static_cast<int>(sims_.size()); }

  // Mean poll cycle of every reader over the polls seen in [from, to).
  std::vector<double> Cycles(Steady::time_point from, Steady::time_point to, int skip_line = -1,
                             int skip_address = -1) {
    std::vector<double> out;
    for (int l = 0; l < Lines(); ++l) {
      const auto requests = Line(l).Requests();
      for (int a = 1; a <= per_line_; ++a) {
        if (l == skip_line && a == skip_address) continue;
        std::vector<Steady::time_point> polls;
        for (const auto& q : requests)
          if (q.address == a && q.command == 'R' && q.seen >= from && q.seen < to) polls.push_back(q.seen);
        if (polls.size() >= 2) out.push_back(Ms(polls.back() - polls.front()) / static_cast<double>(polls.size() - 1));
      }
    }
    return out;
  }

  // When the reader with `term_index` was last reported with `faulty`; nullopt-like
  // epoch when never.
  Steady::time_point StateAt(int32_t term_index, bool faulty) {
    std::lock_guard<std::mutex> hold(mutex_);
    for (auto it = states_.rbegin(); it != states_.rend(); ++it)
      if (it->term_index == term_index && it->faulty == faulty) return it->at;
    return {};
  }

 private:
  struct State {
    int32_t term_index;
    bool faulty;
    Steady::time_point at;
  };
  int per_line_;
  bool ok_ = false;
  std::vector<std::unique_ptr<mcrsim::Simulator>> sims_;
  std::unique_ptr<TTermMCRHandler> handler_;
  std::mutex mutex_;
  std::vector<State> states_;  // guarded by mutex_
};

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Args: lines, readers per line.
void BM_PollCycle(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  const int per_line = static_cast<int>(state.range(1));
  Rig rig(lines, per_line);
  if (!rig.Ok()) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  Sleep(1000);  // warmed up
  std::vector<double> cycles;
  for (auto _ : state) {
    const auto t0 = Steady::now();
    Sleep(8000);
    cycles = rig.Cycles(t0, Steady::now());
    state.SetIterationTime(8.0);
  }
  const double floor_ms = per_line * 20.0 + 50.0;
  const double worst = cycles.empty() ? 0 : *std::max_element(cycles.begin(), cycles.end());
  state.counters["worst_ms"] = worst;
  state.counters["median_ms"] = Percentile(cycles, 50);
  state.counters["floor_ms"] = floor_ms;
  state.counters["ratio"] = worst / floor_ms;
  state.SetLabel(std::to_string(lines * per_line) + " readers on " + std::to_string(lines) + " lines");
}
BENCHMARK(BM_PollCycle)
    ->Args({8, 1})
    ->Args({8, 4})
    ->Args({2, 4})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void BM_SilentReader(benchmark::State& state) {
  Rig rig(2, 4);
  if (!rig.Ok()) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  double clean = 0, faulty = 0, recovery = 0;
  for (auto _ : state) {
    Sleep(1000);
    auto t0 = Steady::now();
    Sleep(8000);
    auto c = rig.Cycles(t0, Steady::now(), 0, 1);
    clean = *std::max_element(c.begin(), c.end());

    rig.Line(0).Command("silent 1 on");
    for (int i = 0; i < 200 && rig.StateAt(0, true) == Steady::time_point{}; ++i) Sleep(50);
    if (rig.StateAt(0, true) == Steady::time_point{}) {
      state.SkipWithError("silent reader not reported faulty");
      return;
    }
    Sleep(1000);
    t0 = Steady::now();
    Sleep(8000);
    c = rig.Cycles(t0, Steady::now(), 0, 1);
    faulty = *std::max_element(c.begin(), c.end());

    const auto back = Steady::now();
    rig.Line(0).Command("silent 1 off");
    for (int i = 0; i < 200 && rig.StateAt(0, false) == Steady::time_point{}; ++i) Sleep(20);
    const auto reported = rig.StateAt(0, false);
    Steady::time_point first_answer{};
    for (const auto& q : rig.Line(0).Requests())
      if (q.address == 1 && q.seen >= back && q.answer != "silent") {
        first_answer = q.seen;
        break;
      }
    if (reported == Steady::time_point{} || first_answer == Steady::time_point{}) {
      state.SkipWithError("no recovery");
      return;
    }
    recovery = Ms(reported - first_answer);
    state.SetIterationTime(16.0);
  }
  state.counters["clean_ms"] = clean;
  state.counters["faulty_ms"] = faulty;
  state.counters["ratio"] = faulty / clean;
  state.counters["recovery_ms"] = recovery;
  state.SetLabel("8 readers on 2 lines, reader 1 silent");
}
BENCHMARK(BM_SilentReader)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Presentation moment and badge of each card; latencies to the positive answer.
struct Card {
  int address;
  uint32_t badge;
  Steady::time_point presented;
};

std::vector<double> AnswerLatencies(const mcrsim::Simulator& sim, const std::vector<Card>& cards) {
  const auto requests = sim.Requests();
  std::vector<double> out;
  for (const Card& c : cards) {
    bool reported = false;
    for (const auto& q : requests) {
      if (q.address != c.address) continue;
      if (q.answer == "card" && static_cast<uint32_t>(q.badge) == c.badge) reported = true;
      if (reported && q.command == 'T' && !q.data.empty() && static_cast<uint8_t>(q.data[0]) == 0x90) {
        out.push_back(Ms(q.seen - c.presented));
        break;
      }
    }
  }
  return out;
}

void Present(mcrsim::Simulator& sim, std::vector<Card>& cards, int address, uint32_t badge) {
  cards.push_back({address, badge, Steady::now()});
  sim.Command("card " + std::to_string(address) + " " + std::to_string(badge));
}

void BM_ShiftChange(benchmark::State& state) {
  constexpr int kReaders = 4;
  Rig rig(1, kReaders);
  if (!rig.Ok()) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  std::mt19937 random(15);
  uint32_t badge = 1000;
  std::vector<double> single, shift;
  for (auto _ : state) {
    Sleep(1000);
    mcrsim::Simulator& sim = rig.Line(0);
    // One card at a time, at random moments of the pass.
    std::vector<Card> cards;
    for (int i = 0; i < 40; ++i) {
      Present(sim, cards, 1 + i % kReaders, ++badge);
      Sleep(900 + static_cast<int>(random() % 300));
    }
    single = AnswerLatencies(sim, cards);

    // Shift change: each reader a card about every 2 s, at its own moments.
    cards.clear();
    const auto start = Steady::now();
    std::vector<Steady::time_point> next;
    for (int r = 0; r < kReaders; ++r) next.push_back(start + std::chrono::milliseconds(random() % 2000));
    while (Steady::now() - start < std::chrono::seconds(40)) {
      for (int r = 0; r < kReaders; ++r) {
        if (Steady::now() < next[static_cast<size_t>(r)]) continue;
        Present(sim, cards, r + 1, ++badge);
        next[static_cast<size_t>(r)] += std::chrono::milliseconds(1700 + random() % 600);
      }
      Sleep(2);
    }
    Sleep(1500);
    shift = AnswerLatencies(sim, cards);
    state.SetIterationTime(80.0);
    if (single.size() < 35 || shift.size() < 60) state.SkipWithError("cards not answered");
  }
  state.counters["single_p50_ms"] = Percentile(single, 50);
  state.counters["single_p95_ms"] = Percentile(single, 95);
  state.counters["shift_p50_ms"] = Percentile(shift, 50);
  state.counters["shift_p95_ms"] = Percentile(shift, 95);
  state.counters["ratio"] = Percentile(shift, 95) / Percentile(single, 95);
  state.counters["cards"] = static_cast<double>(shift.size());
  state.SetLabel("4 access readers on one line");
}
BENCHMARK(BM_ShiftChange)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_CardToAnswer(benchmark::State& state) {
  Rig rig(1, 1);
  if (!rig.Ok()) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  std::vector<double> samples;
  uint32_t badge = 5000;
  for (auto _ : state) {
    Sleep(500);
    mcrsim::Simulator& sim = rig.Line(0);
    for (int i = 0; i < 30; ++i) {
      sim.Command("card 1 " + std::to_string(++badge));
      Sleep(700);
    }
    const auto requests = sim.Requests();
    Steady::time_point reported{};
    for (const auto& q : requests) {
      if (q.answer == "card") reported = q.seen;
      if (reported != Steady::time_point{} && q.command == 'T' && static_cast<uint8_t>(q.data[0]) == 0x90) {
        samples.push_back(Ms(q.seen - reported));
        reported = {};
      }
    }
    state.SetIterationTime(21.0);
  }
  state.counters["median_ms"] = Percentile(samples, 50);
  state.counters["p95_ms"] = Percentile(samples, 95);
  state.counters["floor_ms"] = 340;
  state.SetLabel("one access reader, card poll to positive answer");
}
BENCHMARK(BM_CardToAnswer)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
