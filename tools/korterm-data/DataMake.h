// `korterm-data make-*`: builds mini master data, access plan and access model
// files from simple CSV lines, so test and demo data need no hex editing.
#pragma once

#include <iosfwd>
#include <string>

namespace korterm_data {

// Each reads the CSV text `input` (UTF-8; `source` names it in messages) and
// replaces `out_path` in one step. On the first bad line nothing is written,
// the line is reported on `err` and the result is 1; else 0.
int MakeMini(const std::string& input, const std::string& source, const std::string& out_path,
             bool binary, std::ostream& err);
int MakePlan(const std::string& input, const std::string& source, const std::string& out_path,
             std::ostream& err);
int MakeModel(const std::string& input, const std::string& source, const std::string& out_path,
              std::ostream& err);

}  // namespace korterm_data
