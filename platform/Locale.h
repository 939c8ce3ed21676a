// The user's regional settings, as far as the system uses them: short month
// names (monthly record file names) and the decimal separator (fractions in
// settings). Read from the environment's locale without changing the process's
// own locale; the C locale's answers when the environment names none.
#pragma once

#include <string>

namespace platform {

// Short name of month 1..12 in the locale's own character set, with that set's name.
struct LocaleText {
  std::string text;
  bool utf8 = false;
};
LocaleText ShortMonthName(int month);

// The decimal separator of the user's locale ("," for German, "." for the C locale).
char DecimalSeparator();

}  // namespace platform
