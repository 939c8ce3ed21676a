// korterm-data: a command-line tool for people who run a station. `show` prints
// booking files, mini master data, access plans and access models in readable
// form or as CSV; `make-mini`, `make-plan` and `make-model` write those files
// from CSV. It reads files plainly and never changes a file it only shows.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace korterm_data {

// Runs the tool with its arguments (without the program name); "-" as a CSV
// file reads `in`. Exit status: 0 done, 1 a file or record could not be read or
// written or a CSV line is wrong, 2 wrong usage.
int Run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        std::ostream& err);

}  // namespace korterm_data
