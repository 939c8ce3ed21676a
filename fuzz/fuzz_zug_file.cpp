// Access plan and access model files with any content: the input is split into
// ZPLN0102.DAT and ZMOD0102.DAT (the second input byte chooses where), and the
// records an access decision reads are read from them, as are (once) record
// numbers outside the allowed range.
// Property: a record reads as its slot's bytes; a slot past the end, a deleted
// or a blank one reads as zeros.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/UErrors.h"
#include "common/UHelpers.h"
#include "data/CZugFile.h"
#include "fuzz/FuzzSupport.h"

namespace {

template <typename Rec>
void Check(const Rec& got, const std::string& file, int32_t rec_no) {
  constexpr size_t kSize = sizeof(Rec);
  std::string want(kSize, '\0');
  const size_t offset = static_cast<size_t>(rec_no) * kSize;
  if (file.size() >= offset + kSize) {
    want = file.substr(offset, kSize);
    uint32_t mark = 0;
    std::memcpy(&mark, want.data(), sizeof mark);
    if (mark == 0x12345678u || IsBlankRecord(want.data(), static_cast<int32_t>(kSize))) {
      want.assign(kSize, '\0');
    }
  }
  if (std::memcmp(&got, want.data(), kSize) != 0) fuzz::Fail("a record read with other bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  const size_t cut = rest.size() * data[1] / 256;
  const std::string plan_bytes = rest.substr(0, cut);
  const std::string model_bytes = rest.substr(cut);
  const std::string dir = fuzz::Dir();
  fuzz::WriteFile(dir + "ZPLN0102.DAT", plan_bytes);
  fuzz::WriteFile(dir + "ZMOD0102.DAT", model_bytes);

  TZutPlanFile plan_file(dir);
  TZutModFile model_file(dir);
  plan_file.SelectReader(1, 2, dir);
  model_file.SelectReader(1, 2, dir);
  TZutPlan plan(plan_file);
  TZutMod model(model_file);

  const int32_t plans = static_cast<int32_t>(plan_bytes.size() / kZutPlanRecSize) + 2;
  for (int32_t r = 0; r < plans && r < 8; ++r) {
    plan.Read(r);
    Check(plan.Rec, plan_bytes, r);
    // The models this plan names, as the decision would read them.
    for (int32_t k = 0; k < 3; ++k) {
      const uint8_t entry = k == 0 ? static_cast<uint8_t>(plan.Rec.DefaultModel & 0xFF)
                                   : plan.Rec.DayModels[(data[0] + k * 97) % kZutPlanDays];
      const int32_t m = entry & kZutModelMask;
      model.Read(m);
      Check(model.Rec, model_bytes, m);
    }
  }
  // Record numbers outside the range are refused before any file is touched, so
  // what the input holds cannot change the answer: checked once per process.
  static const bool refused_outside = [&plan] {
    for (int32_t bad : {-1, 10000, INT32_MIN, INT32_MAX}) {
      try {
        plan.Read(bad);
        return false;
      } catch (const Exception&) {
        // "Ungültige Recordnummer": the decision denies.
      }
    }
    return true;
  }();
  if (!refused_outside) fuzz::Fail("a record number outside 0..9999 was read");
  return 0;
}
