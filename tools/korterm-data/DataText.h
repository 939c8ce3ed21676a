// Text helpers of korterm-data: the CSV lines it reads and writes, dates,
// minutes and strict numbers. Texts here are UTF-8 unless a name says cp1252.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/UDateTime.h"

namespace korterm_data {

// CSV as RFC 4180 has it, with ";" between the fields: a field holding ";", a
// quote, a line break or blanks at either end is enclosed in quotes, and a
// quote inside is doubled. Unquoted fields lose the blanks around them.

// The fields of one record (which may span lines inside quotes); false when it
// is malformed: a quote left open, text after a closing quote, or a quote
// inside an unquoted field.
bool SplitFields(const std::string& line, std::vector<std::string>* fields);
// One field as it is written: quoted only where needed.
std::string QuoteField(const std::string& field);
// Joins fields with ";", each as QuoteField writes it.
std::string JoinFields(const std::vector<std::string>& fields);
// Whether `text` ends inside a quoted field, so that the record goes on in the
// next line.
bool OpenQuote(const std::string& text);

// Decimal integer: blanks, an optional sign, digits, blanks; 32-bit range.
bool ParseInt(const std::string& text, int32_t* value);
// A badge number as booked: blanks, digits, blanks; 0 to 4294967295.
bool ParseBadge(const std::string& text, uint32_t* value);

// "dd.mm.yyyy" or "dd.mm.yyyy hh:mm".
bool ParseDateTime(const std::string& text, TDateTime* value);
// "dd.mm.yyyy hh:mm"; "dd.mm.yyyy" when `date_only`; "?" when not a date.
std::string FormatDateTime(TDateTime value, bool date_only = false);

// "hh:mm" for 0..1439 minutes; other values as the plain number.
std::string FormatMinutes(int32_t minutes);
// "hh:mm" (00:00..23:59) or a plain number of minutes (0..1439).
bool ParseMinutes(const std::string& text, int32_t* minutes);

// A model entry of an access plan: "N" or "N*" (special day), N 0..127.
std::string FormatModelByte(uint8_t entry);
bool ParseModelByte(const std::string& text, uint8_t* entry);

// Space-separated words.
std::vector<std::string> SplitWords(const std::string& text);

}  // namespace korterm_data
