/*
 * Fills in the message texts of the exception classes from a fixed table of error codes,
 * formatting any other code into a generic text.
 */
#include "common/UErrors.h"

#include <cstdio>

#include "common/UTexts.h"

EInOutError::EInOutError(int code) : Exception(IoErrorMessage(code)), ErrorCode(code) {}

EInvalidCast::EInvalidCast() : Exception(texts::kInvalidCast) {}

std::string IoErrorMessage(int code) {
  switch (code) {
    case 2:
      return "Datei nicht gefunden";
    case 3:
      return texts::kIoInvalidFileName;
    case 4:
      return texts::kIoTooManyFiles;
    case 5:
      return "Dateizugriff verweigert";
    case 100:
      return "Versuch hinter dem Dateiende zu lesen";
    case 101:
      return "Zu wenig Speicherplatz";
    case 106:
      return texts::kIoInvalidNumber;
    default: {
      char buf[32];
      // 32 bytes hold the text with any int value.
      std::snprintf(buf, sizeof buf, "E/A-Fehler %d", code);
      return buf;
    }
  }
}

EInOutError MakeIoError(int code) { return EInOutError(code); }
