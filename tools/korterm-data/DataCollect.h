// `korterm-data collect`: takes the bookings out of a station's booking file
// safely while the server runs, by the lock that the booking writer holds for
// each append.
#pragma once

#include <iosfwd>
#include <string>

namespace korterm_data {

// Appends every whole 128-byte record of `file` (text or binary form alike) to
// `dest` (created when missing), puts `dest` on stable storage and then leaves
// `file` empty; a trailing part of a record is dropped with it. A missing `file`
// changes nothing. Answers 0; on any failure 1 with the reason on `err`, `file`
// unchanged and `dest` as it was.
int Collect(const std::string& file, const std::string& dest, std::ostream& err);

}  // namespace korterm_data
