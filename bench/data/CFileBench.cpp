// Index rebuild and keyed lookup over the largest master data file: 9 999
// records of 632 bytes in text form. The fast rebuild is measured beside the
// literal one (every Add reads the probed records from the file again).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "common/UHelpers.h"
#include "data/CFile.h"
#include "platform/File.h"
#include "tests/data/BadgeFile.h"
#include "tests/data/LiteralRebuild.h"

using testing_support::BadgeRecord;
using testing_support::BadgeText;
using testing_support::kBadgeRecSize;
using testing_support::TBadgeFile;

namespace {

constexpr int32_t kRecords = 9999;

// A data directory with 9 999 persons; a few badges repeat.
class Station {
 public:
  Station() {
    std::string templ = platform::TempDirectory() + "cfilebench.XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) std::abort();
    dir_ = std::string(buf.data()) + "/";
    std::mt19937 rng(4711);
    std::string data = std::string(kBadgeRecSize - 2, ' ') + "\r\n";
    for (int32_t r = 1; r <= kRecords; ++r) {
      auto badge = static_cast<int32_t>(rng() % 999999999);
      if (r % 50 == 0) badge = badges_[static_cast<size_t>(r / 2)];
      badges_.push_back(badge);
      data += BadgeText(r, badge, true, "Person " + std::to_string(r));
    }
    platform::File file;
    size_t written = 0;
    if (file.Create(dir_ + "BADGE.DAT") != 0 || file.Write(data.data(), data.size(), &written) != 0) {
      std::abort();
    }
  }
  ~Station() { DeleteTree(dir_); }
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  const std::string& Dir() const { return dir_; }
  const std::vector<int32_t>& Badges() const { return badges_; }

 private:
  std::string dir_;
  std::vector<int32_t> badges_;
};

Station& TheStation() {
  static Station station;
  return station;
}

void BM_RebuildFast(benchmark::State& state) {
  TBadgeFile file(TheStation().Dir());
  file.Measure();
  for (auto _ : state) file.Reload(file.FileName, true);
  state.counters["records"] = file.HighRec;
}
BENCHMARK(BM_RebuildFast)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_RebuildLiteral(benchmark::State& state) {
  TBadgeFile file(TheStation().Dir());
  file.Measure();
  for (auto _ : state) testing_support::LiteralRebuildReload(file);
  state.counters["records"] = file.HighRec;
}
BENCHMARK(BM_RebuildLiteral)->Unit(benchmark::kMillisecond)->Iterations(3);

// A reload that finds a fitting index file: it is loaded and checked against
// every record before it is trusted.
void BM_LoadAndCheckIndexFile(benchmark::State& state) {
  TBadgeFile file(TheStation().Dir());
  file.Open();
  for (auto _ : state) file.Reload(file.FileName, false);
}
BENCHMARK(BM_LoadAndCheckIndexFile)->Unit(benchmark::kMillisecond);

// Find + ReadAt of a badge, with the change check of every lookup.
void BM_FindAndReadAt(benchmark::State& state) {
  TBadgeFile file(TheStation().Dir());
  file.Open();
  const std::vector<int32_t>& badges = TheStation().Badges();
  std::mt19937 rng(1);
  std::vector<unsigned char> raw(kBadgeRecSize);
  int64_t found = 0;
  for (auto _ : state) {
    BadgeRecord key{0, badges[rng() % badges.size()], 1, {}};
    int32_t pos = 0;
    if (file.Find(&key, 0, pos)) {
      file.ReadAt(raw.data(), &key, pos, 0);
      ++found;
    }
  }
  if (found != static_cast<int64_t>(state.iterations())) state.SkipWithError("badge not found");
}
BENCHMARK(BM_FindAndReadAt)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
