// The running station's state for the people who look after it: the state
// text, and per reader its line, its fault state and its counters. The server
// writes it every couple of seconds into a file beside its instance lock,
// replaced in one step; `korterm-data status` and the tray window show it as a
// table, or as JSON for scripts. Texts here are UTF-8. Nothing here throws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/UDateTime.h"

struct TReaderStatus {
  std::string Terminal;      // "S1T2 Tor"
  int32_t Port = 0;
  int32_t Address = 0;
  bool Faulty = false;
  TDateTime FaultySince = 0;  // 0 while sound
  uint64_t Exchanges = 0;     // requests sent: polls, acknowledgements, answers
  uint64_t Answered = 0;      // exchanges with a whole, correct response
  uint64_t Timeouts = 0;      // no response from this reader at all
  uint64_t FrameErrors = 0;   // a response began but was cut off or its checksum was wrong
  uint64_t NewCards = 0;
  uint64_t Repeats = 0;       // the same card reported again in consecutive polls
  uint64_t Allowed = 0;       // positive answers sent
  uint64_t Denied = 0;        // negative answers sent
  uint64_t NotStored = 0;     // card reads whose booking could not be written
  TDateTime LastCard = 0;     // 0 when no card was read since the start
};

struct TStationStatus {
  std::string State;     // "Alle Terminals OK" or the first faulty terminal
  TDateTime Updated = 0;
  std::vector<TReaderStatus> Readers;
};

// The status file beside the lock file: its path with the extension ".status".
std::string StatusFileOf(const std::string& lock_path);

// The file's text, and back; false for a text that is no status file.
std::string EncodeStatus(const TStationStatus& status);
bool DecodeStatus(const std::string& text, TStationStatus* status);

// Writes the file under a scratch name and moves it over the old one in one
// step; false when that failed (the old file then stays as it was).
bool WriteStatusFile(const std::string& path, const TStationStatus& status);
// Removes the file; a missing file is no error.
void RemoveStatusFile(const std::string& path);

// "2026-12-15T11:31:44" (local time); empty for 0 or a value out of range.
std::string IsoDateTime(TDateTime value);
// A readable table, one line per reader.
std::string StatusTable(const TStationStatus& status);
// One JSON object: "state", "updated", "readers" (see korterm-data --help).
std::string StatusJson(const TStationStatus& status);
