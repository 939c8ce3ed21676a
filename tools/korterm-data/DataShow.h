// `korterm-data show`: the station's data files in readable form or as CSV,
// read plainly from disk (nothing is written, created or restored).
#pragma once

#include <iosfwd>
#include <string>

namespace korterm_data {

enum class FileKind { kBooking, kMini, kPlan, kModel };

// By the file name: BUCHUNG*.DAT and EXTBUCH.DAT, MINI*.DAT, ZPLN*.DAT, ZMOD*.DAT.
bool KindOfName(const std::string& path, FileKind* kind);
// "booking", "mini", "plan" or "model".
bool KindOfWord(const std::string& word, FileKind* kind);

// Prints every record of the file to `out` (UTF-8); damaged records and stray
// bytes are reported on `err`. 0 when everything was readable, else 1.
int ShowFile(const std::string& path, FileKind kind, bool csv, std::ostream& out,
             std::ostream& err);

}  // namespace korterm_data
