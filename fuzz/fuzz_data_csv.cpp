// The CSV lines korterm-data reads: any text as input of make-mini (text and
// binary records), make-plan and make-model, chosen by the first input byte.
// Property: what show --csv prints of a made file makes a file that shows the same.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "tools/korterm-data/DataMake.h"
#include "tools/korterm-data/DataShow.h"

namespace {

using korterm_data::FileKind;

int Make(int choice, const std::string& csv, const std::string& out) {
  std::ostringstream err;
  switch (choice) {
    case 0: return korterm_data::MakeMini(csv, "fuzz", out, false, err);
    case 1: return korterm_data::MakeMini(csv, "fuzz", out, true, err);
    case 2: return korterm_data::MakePlan(csv, "fuzz", out, err);
    default: return korterm_data::MakeModel(csv, "fuzz", out, err);
  }
}

std::string Show(int choice, const std::string& path) {
  static const FileKind kKinds[] = {FileKind::kMini, FileKind::kMini, FileKind::kPlan,
                                    FileKind::kModel};
  std::ostringstream out;
  std::ostringstream err;
  if (korterm_data::ShowFile(path, kKinds[choice], true, out, err) != 0) {
    fuzz::Fail("a made file does not show");
  }
  return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int choice = data[0] & 3;
  const std::string csv(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string first = fuzz::Dir() + "FIRST.DAT";
  const std::string second = fuzz::Dir() + "SECOND.DAT";
  if (Make(choice, csv, first) != 0) return 0;
  const std::string shown = Show(choice, first);
  if (Make(choice, shown, second) != 0) fuzz::Fail("what show printed does not make a file");
  if (Show(choice, second) != shown) fuzz::Fail("show and make do not round-trip");
  return 0;
}
