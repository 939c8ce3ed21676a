// FindByBadge over the largest mini master data: 9 999 persons of 632 bytes,
// in text form and in binary form. Each lookup is timed on its own so the
// median and the 99th percentile can be reported beside the mean. The first
// lookup after a start is measured on its own, over data delivered long ago.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "common/UHelpers.h"
#include "config/CKonfigTerm.h"
#include "data/CMinistamm.h"
#include "platform/File.h"

namespace {

constexpr int32_t kPersons = 9999;

// A STAMM directory with MINI01.DAT of 9 999 used persons with random badges.
class Stamm {
 public:
  explicit Stamm(bool ascii) {
    std::string templ = platform::TempDirectory() + "ministammbench.XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) std::abort();
    dir_ = std::string(buf.data()) + "/";
    std::mt19937 rng(4711);
    std::string data = std::string(kMiniRecSize - 2, ' ') + "\r\n";
    std::string slot(kMiniRecSize, '\0');
    for (int32_t r = 1; r <= kPersons; ++r) {
      MiniRecord rec{};
      rec.RecNr = r;
      rec.AuswNr = static_cast<int32_t>(rng() % 999999999);
      rec.Initial = 'P';
      SetMiniText(rec.Name, "Person " + std::to_string(r));
      rec.Used = 1;
      badges_.push_back(rec.AuswNr);
      EncodeMiniRecord(rec, ascii, slot.data());
      data += slot;
    }
    platform::File file;
    size_t written = 0;
    if (file.Create(dir_ + "MINI01.DAT") != 0 || file.Write(data.data(), data.size(), &written) != 0) {
      std::abort();
    }
  }
  ~Stamm() { DeleteTree(dir_); }
  Stamm(const Stamm&) = delete;
  Stamm& operator=(const Stamm&) = delete;

  const std::string& Dir() const { return dir_; }
  // Dates the data an hour back, as a delivery that has long settled.
  void Settle() const {
    struct timespec times[2];
    times[0].tv_sec = std::time(nullptr) - 3600;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    if (::utimensat(AT_FDCWD, (dir_ + "MINI01.DAT").c_str(), times, 0) != 0) std::abort();
  }
  const std::vector<int32_t>& Badges() const { return badges_; }

 private:
  std::string dir_;
  std::vector<int32_t> badges_;
};

double Percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const auto at = static_cast<size_t>(p * static_cast<double>(samples.size() - 1) + 0.5);
  return samples[at];
}

// Lookups of badges that exist (found) or of badges nobody has (missing).
void FindByBadge(benchmark::State& state, bool ascii, bool found) {
  Stamm stamm(ascii);
  TKonfigTerm konfig(platform::SystemClock(), stamm.Dir(), {});
  konfig.ASCIIFormat = ascii;
  TMinistamm ministamm(stamm.Dir(), konfig);
  ministamm.Open(1);
  std::mt19937 rng(815);
  std::vector<double> micros;
  int64_t hits = 0;
  MiniRecord rec{};
  rec.Used = 0;
  ministamm.FindByBadge(rec, 1);  // the first lookup reloads once after Open
  for (auto _ : state) {
    const int32_t badge = found ? stamm.Badges()[rng() % stamm.Badges().size()]
                                : static_cast<int32_t>(1000000000 + rng() % 1000);
    rec = MiniRecord{};
    const auto start = std::chrono::steady_clock::now();
    ministamm.FindByBadge(rec, badge);
    const auto stop = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(stop - start).count();
    state.SetIterationTime(seconds);
    micros.push_back(seconds * 1e6);
    hits += rec.Used;
  }
  if (found && hits != static_cast<int64_t>(micros.size())) state.SkipWithError("a badge was not found");
  state.counters["p50_us"] = Percentile(micros, 0.50);
  state.counters["p99_us"] = Percentile(micros, 0.99);
}

// The first lookup after the server opened the master data, as at a start.
void FirstLookupAfterOpen(benchmark::State& state, bool ascii) {
  Stamm stamm(ascii);
  stamm.Settle();
  TKonfigTerm konfig(platform::SystemClock(), stamm.Dir(), {});
  konfig.ASCIIFormat = ascii;
  std::mt19937 rng(816);
  int64_t hits = 0;
  for (auto _ : state) {
    TMinistamm ministamm(stamm.Dir(), konfig);
    ministamm.Open(1);
    MiniRecord rec{};
    const auto start = std::chrono::steady_clock::now();
    ministamm.FindByBadge(rec, stamm.Badges()[rng() % stamm.Badges().size()]);
    const auto stop = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    hits += rec.Used;
  }
  if (hits != state.iterations()) state.SkipWithError("a badge was not found");
}

void BM_FirstLookupAfterOpenText(benchmark::State& state) { FirstLookupAfterOpen(state, true); }
void BM_FirstLookupAfterOpenBinary(benchmark::State& state) { FirstLookupAfterOpen(state, false); }

void BM_FindByBadgeText(benchmark::State& state) { FindByBadge(state, true, true); }
void BM_FindByBadgeBinary(benchmark::State& state) { FindByBadge(state, false, true); }
void BM_FindByBadgeTextMissing(benchmark::State& state) { FindByBadge(state, true, false); }
void BM_FindByBadgeBinaryMissing(benchmark::State& state) { FindByBadge(state, false, false); }

BENCHMARK(BM_FindByBadgeText)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20000);
BENCHMARK(BM_FindByBadgeBinary)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20000);
BENCHMARK(BM_FindByBadgeTextMissing)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20000);
BENCHMARK(BM_FindByBadgeBinaryMissing)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20000);
BENCHMARK(BM_FirstLookupAfterOpenText)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_FirstLookupAfterOpenBinary)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
