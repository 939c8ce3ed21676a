// The booking record with any values, including the extremes of every field and
// a time that is no date: formatted as the text line the booking file holds,
// then read back by korterm-data's booking reader, and the raw record shown as
// a binary booking.
// Property: a line that formats is 126 columns and reads back to the same fields.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "data/CBuchung.h"
#include "fuzz/FuzzSupport.h"
#include "tools/korterm-data/DataShow.h"
#include "tools/korterm-data/DataText.h"

namespace {

// The fields of the first CSV row that `show --csv` prints for `bytes`.
std::vector<std::string> ShowRow(const std::string& bytes) {
  const std::string path = fuzz::Dir() + "BUCHUNG1.DAT";
  fuzz::WriteFile(path, bytes);
  std::ostringstream out;
  std::ostringstream err;
  korterm_data::ShowFile(path, korterm_data::FileKind::kBooking, true, out, err);
  std::istringstream lines(out.str());
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    if (!line.empty() && line[0] != '#' && korterm_data::SplitFields(line, &fields)) return fields;
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TBookingRecord rec{};
  std::memcpy(&rec, data, size < sizeof rec ? size : sizeof rec);

  std::string line;
  if (FormatBookingLine(rec, &line)) {
    if (line.size() != TBookings::kRecordSize - 2) fuzz::Fail("a booking line of the wrong width");
    const std::vector<std::string> row = ShowRow(line + "\r\n");
    const std::vector<std::string> want = {
        std::to_string(rec.Kind),         std::to_string(rec.Badge),
        std::to_string(rec.TermNo),       std::to_string(rec.StationNo),
        std::to_string(rec.TimeReaderNo), std::to_string(rec.AccessReaderNo),
        rec.AccessGranted != 0 ? "1" : "0"};
    if (row.size() != 9) fuzz::Fail("a formatted booking line does not read back");
    const std::vector<std::string> got = {row[0], row[1], row[3], row[4], row[5], row[6], row[7]};
    if (got != want) fuzz::Fail("a booking line reads back with other values");
  }
  ShowRow(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
