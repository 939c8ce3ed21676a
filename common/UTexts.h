// The system's German texts that hold characters beyond ASCII, as Windows-1252
// bytes (the code page of every file the system reads and writes). Keep every
// such literal here, so no source file carries a differently encoded copy.
// Convert with common/UCodePage.h where a text reaches a person.
#pragma once

namespace texts {

// Input/output errors.
inline constexpr char kIoInvalidFileName[] = "Ung\xFCltiger Dateiname";
inline constexpr char kIoTooManyFiles[] = "Zu viele ge\xF6" "ffnete Dateien";
inline constexpr char kIoInvalidNumber[] = "Ung\xFCltige numerische Eingabe";
inline constexpr char kInvalidCast[] = "Ung\xFCltige Typumwandlung";

// Conversions.
inline constexpr char kNotAnInteger[] = "'%s' ist kein g\xFCltiger Integerwert";
inline constexpr char kNotATime[] = "' ist keine g\xFCltige Zeit";

// Record files and master data.
inline constexpr char kInvalidRecNo[] = "Ung\xFCltige Recordnummer";
inline constexpr char kInvalidMiniFormat[] = "Ung\xFCltiges Ministammdatenformat";
inline constexpr char kOldMiniDeleted[] = "Alter Ministamm gel\xF6scht";
inline constexpr char kMiniNotFound[] = "Ministamm f\xFCr Station S%d nicht gefunden";

// Server.
inline constexpr char kTakesNewSettings[] = "Term-Server \xFC" "bernimmt neue Einstellungen";
inline constexpr char kPortNotOpened[] = " konnte nicht ge\xF6" "ffnet werden!";
inline constexpr char kTerminalFaulty[] = "Terminal \"S%dT%d %s\" gest\xF6rt";
inline constexpr char kInvalidBadgePerson[] = "Ung\xFCltiger ";
// A delivery (its name) that is still being written.
inline constexpr char kDeliveryWaits[] = "Lieferung \"%s\" wird noch geschrieben, die \xDC" "bernahme wartet";

// Accounts.
inline constexpr char kSickLeaveHoliday[] = "Urlaub f\xFCr Krank";
inline constexpr char kWeekCarryOver[] = "Wochen\xFC" "bertrag";
inline constexpr char kOvertimeAccount[] = "\xDC" "berstundenkonto";

// Tray window.
inline constexpr char kOpenLog[] = "\xD6" "ffne Logbuch...";

// Record file engine (CFile).
inline constexpr char kListIndexError[] = "Listenindex \xFC" "berschreitet das Maximum (%d)";

// Mini master data (CMinistamm).
inline constexpr char kInvalidDate[] = "Ung\xFCltiges Argument f\xFCr Datumscodierung";

}  // namespace texts
