// The index file of the master data: any bytes as MINI01.X0 beside a small,
// valid MINI01.DAT, then the load at the station's start and lookups by badge.
// The first input byte chooses how many persons the data file holds (1..16) and
// which of them is looked up.
// Property: the loaded index holds every record of the file exactly once, in
// badge order, and a person is found by badge.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/UErrors.h"
#include "config/CKonfigTerm.h"
#include "data/CMinistamm.h"
#include "fuzz/FuzzSupport.h"
#include "platform/FakeClock.h"

namespace {

int32_t BadgeOf(int32_t rec_nr) { return 1000 + (rec_nr * 37) % 101; }

// Slot 0 stays empty; persons in slots 1..count with badges out of slot order.
std::string MakeDataFile(int32_t count) {
  std::string bytes(static_cast<size_t>(kMiniRecSize), '\0');
  for (int32_t r = 1; r <= count; ++r) {
    MiniRecord rec{};
    rec.RecNr = r;
    rec.AuswNr = BadgeOf(r);
    rec.Initial = 'P';
    SetMiniText(rec.Name, "Person " + std::to_string(r));
    rec.Used = 1;
    std::string raw(static_cast<size_t>(kMiniRecSize), '\0');
    EncodeMiniRecord(rec, (r & 1) != 0, raw.data());
    bytes += raw;
  }
  return bytes;
}

// The 16 data files do not depend on the rest of the input: made once each.
const std::string& DataFile(int32_t count) {
  static const std::array<std::string, 16> kFiles = [] {
    std::array<std::string, 16> files;
    for (int32_t c = 1; c <= 16; ++c) files[static_cast<size_t>(c - 1)] = MakeDataFile(c);
    return files;
  }();
  return kFiles[static_cast<size_t>(count - 1)];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int32_t count = 1 + (data[0] & 15);
  const std::string dir = fuzz::Dir();
  fuzz::WriteFile(dir + "MINI01.DAT", DataFile(count));
  fuzz::WriteFile(dir + "MINI01.X0", std::string(reinterpret_cast<const char*>(data) + 1, size - 1));

  platform::FakeClock clock(45000.0);
  TKonfigTerm konfig(clock, dir + "none", {});
  TMinistamm mini(dir, konfig, clock);
  try {
    mini.Open(1);
  } catch (const Exception&) {
    fuzz::Fail("a damaged index file stopped the start");
  }
  // All badges differ, so a loaded index is right only as the one ordering by
  // badge: checked in memory, as a lookup of every person through the files
  // would check it, at a fraction of the cost.
  const TIndex& index = mini.Index(0);
  if (index.Count() != count) fuzz::Fail("the index does not hold every record");
  int32_t previous_badge = -1;
  for (int32_t pos = 0; pos < count; ++pos) {
    const int32_t r = index.RecNoAt(pos);
    if (r < 1 || r > count || index.IndexOfRecNo(r) != pos) {
      fuzz::Fail("a record missing from the index");
    }
    if (BadgeOf(r) <= previous_badge) fuzz::Fail("the index is out of badge order");
    previous_badge = BadgeOf(r);
  }
  const int32_t wanted = 1 + (data[0] >> 4) % count;
  MiniRecord rec{};
  mini.FindByBadge(rec, BadgeOf(wanted));
  if (rec.Used == 0 || rec.RecNr != wanted) fuzz::Fail("a person not found by badge");
  mini.FindByBadge(rec, 999);
  if (rec.Used != 0) fuzz::Fail("a badge nobody has was found");
  return 0;
}
