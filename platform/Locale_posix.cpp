// POSIX backend of platform/Locale.h: the environment's locale through newlocale,
// so the process-wide locale (and with it printf and strtod) stays "C".
#include "platform/Locale.h"

#include <langinfo.h>
#include <locale.h>

#include <cstring>

namespace platform {
namespace {

class UserLocale {
 public:
  UserLocale() {
    // A locale named by the environment but not installed falls back to "C".
    loc_ = ::newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
    if (loc_ == static_cast<locale_t>(0)) loc_ = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  }
  ~UserLocale() {
    if (loc_ != static_cast<locale_t>(0)) ::freelocale(loc_);
  }
  UserLocale(const UserLocale&) = delete;
  UserLocale& operator=(const UserLocale&) = delete;

  const char* Info(nl_item item) const { return ::nl_langinfo_l(item, loc_); }

 private:
  locale_t loc_;
};

const UserLocale& TheLocale() {
  static const UserLocale locale;
  return locale;
}

}  // namespace

LocaleText ShortMonthName(int month) {
  static const nl_item kItems[12] = {ABMON_1, ABMON_2, ABMON_3, ABMON_4,  ABMON_5,  ABMON_6,
                                     ABMON_7, ABMON_8, ABMON_9, ABMON_10, ABMON_11, ABMON_12};
  LocaleText result;
  if (month < 1 || month > 12) return result;
  result.text = TheLocale().Info(kItems[month - 1]);
  result.utf8 = std::strcmp(TheLocale().Info(CODESET), "UTF-8") == 0;
  return result;
}

char DecimalSeparator() {
  const char* sep = TheLocale().Info(RADIXCHAR);
  return sep != nullptr && sep[0] != '\0' ? sep[0] : '.';
}

}  // namespace platform
