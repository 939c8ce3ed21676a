// General helpers shared by every part of the server: file system queries that
// report absence instead of failing, a recursive delete, the blank-record test,
// readers for fields of delimited setting values, the time-span parser and small
// conversions. No function keeps state; all are safe from any thread.
//
// Failure: the queries raise EInOutError only with RaiseErrors and only for codes
// other than 2, 3 and 18; StrToInt and StrToTimeSpan raise EConvertError; the
// field readers and DeleteTree never raise.
#pragma once

#include <cstdint>
#include <string>

#include "common/UDateTime.h"

// Milliseconds of the system clock's tick counter (wraps at 2^32).
uint32_t TickCount();

bool PathExists(const std::string& path, bool raise_errors);
// Size in bytes; -1 when absent (sizes beyond 2^31 - 1 are answered as 2^31 - 1).
int32_t FileSizeOf(const std::string& path, bool raise_errors);
// Last modification as local date-time; -1 when absent, 0 when it cannot be converted.
TDateTime FileTimeOf(const std::string& path, bool raise_errors);

// Deletes a directory with everything in it; symbolic links are removed, never
// followed. Tries every entry; true only when the directory itself is gone.
bool DeleteTree(const std::string& dir);

// A record of `len` bytes ending in CR LF with spaces before, or ending in two
// zero bytes with zeros before.
bool IsBlankRecord(const void* rec, int32_t len);

// Appends the path separator unless `s` is empty or ends with it.
std::string AddBackslash(const std::string& s);

// Field n (from 1) of a list separated by `sep`; empty when there is no such field.
std::string GetField(const std::string& s, int32_t n, char sep);
std::string FieldStr(const std::string& s, int32_t n, char sep, const std::string& def);
bool FieldBool(const std::string& s, int32_t n, char sep, bool def);
int32_t FieldInt(const std::string& s, int32_t n, char sep, int32_t def);
// Uses the decimal separator of the user's locale ("," for German).
double FieldFloat(const std::string& s, int32_t n, char sep, double def);
TDateTime FieldTime(const std::string& s, int32_t n, char sep, TDateTime def);

// Integer text: leading blanks, an optional sign, decimal digits or hexadecimal
// after "$" or "0x"; nothing after the digits; 32-bit range.
bool TryStrToInt(const std::string& s, int32_t* value);
// As TryStrToInt; raises EConvertError "'%s' ist kein gültiger Integerwert".
int32_t StrToInt(const std::string& s);

std::string RightPart(const std::string& s, int32_t count);
std::string ZeroPad(int32_t value, int32_t width);
TDateTime HourMinToTime(int32_t hours, int32_t minutes);
// "h:mm" or "h,hh" (hundredths of an hour), optionally negative.
TDateTime StrToTimeSpan(const std::string& s);

inline bool IsBitSet(uint32_t value, int bit) { return ((value >> bit) & 1u) != 0; }
inline uint32_t BitMask(int bit) { return 1u << bit; }
inline int16_t BoolToInt(bool b) { return b ? 1 : 0; }
inline std::string BoolToTF(bool b) { return b ? "T" : "F"; }
inline std::string IfStr(bool cond, const std::string& a, const std::string& b) {
  return cond ? a : b;
}
