// Win32 backend of platform/Locale.h: the user's regional settings, converted
// to the system's code page (the answers are never UTF-8).
#include "platform/Locale.h"

#include <windows.h>

#include "platform/Win32Text.h"

namespace platform {
namespace {

std::wstring UserLocaleInfo(LCTYPE item) {
  wchar_t buf[80];
  const int n = ::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, item, buf, 80);
  return n > 1 ? std::wstring(buf, static_cast<size_t>(n - 1)) : std::wstring();
}

}  // namespace

LocaleText ShortMonthName(int month) {
  LocaleText result;
  if (month < 1 || month > 12) return result;
  result.text = win32::Narrow(UserLocaleInfo(LOCALE_SABBREVMONTHNAME1 + static_cast<LCTYPE>(month - 1)));
  return result;
}

char DecimalSeparator() {
  const std::string sep = win32::Narrow(UserLocaleInfo(LOCALE_SDECIMAL));
  return sep.empty() ? '.' : sep[0];
}

}  // namespace platform
