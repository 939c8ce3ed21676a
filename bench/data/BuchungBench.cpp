// Cost of one booking: open, append 128 bytes, fdatasync, close, in text and binary form.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "config/CKonfigTerm.h"
#include "config/CStations.h"
#include "data/CBuchung.h"
#include "platform/Clock.h"

namespace {

void BookingWrite(benchmark::State& state) {
  char templ[] = "/var/tmp/mcrbench.XXXXXX";  // on disk: /tmp may be memory
  std::string dir = std::string(::mkdtemp(templ)) + "/";
  TKonfigTerm konfig(platform::SystemClock(), dir, {});
  konfig.DataDir = dir;
  // Argument 1 selects the text form, 0 the binary form, matching the label set below.
  konfig.ASCIIFormat = state.range(0) != 0;
  TStation station(1, "Werk", false, false, "", 0, dir, 2);
  TBookings bookings(station, konfig);
  bookings.Booking.Kind = kBookingAccess;
  // Every field but the badge stays fixed, so each iteration times one append of the same record
  // shape.
  bookings.Booking.Time = 46000.5;
  bookings.Booking.TermNo = 2;
  bookings.Booking.StationNo = 1;
  uint32_t badge = 1;
  for (auto _ : state) {
    // The badge rises on each pass so no two bookings are alike.
    bookings.Booking.Badge = badge++;
    if (!bookings.Write()) state.SkipWithError("Write failed");
  }
  state.SetLabel(konfig.ASCIIFormat ? "text" : "binary");
  // The directory and every booking written into it are deleted once the run ends.
  std::filesystem::remove_all(dir);
}
BENCHMARK(BookingWrite)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
