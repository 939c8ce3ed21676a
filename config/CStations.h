// The stations of the installation and their terminal definitions, read from
// sections "Stations" and "Terminals_<n>" of TEMPORIX.INI. Filled once by Load,
// read-only afterwards.
//
// Failure: a port text that is no number raises EConvertError out of Load (the
// stations read before stay in the list); every other field that cannot be
// converted takes its default.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/UDateTime.h"
#include "config/CMemIniFile.h"

class TStation;

// Terminal type codes; this server serves MCR (time bookings) and ZMCR (access).
inline constexpr uint8_t kTermTypeMCR = 7;
inline constexpr uint8_t kTermTypeZMCR = 8;
// The type names by code; a name is matched exactly, case included.
inline constexpr std::array<const char*, 13> kTermTypeNames = {
    "MR-350", "MR-360", "MR-380", "DOG09", "B-9360", "B-9520", "KOR-1",
    "MCR",    "ZMCR",   "OEM",    "ZOEM",  "OEMH",   "ZOEMH"};
// The code of a type name; 0 for a name not in the table.
uint8_t TermTypeOf(const std::string& name);

// Port number and variant of a port text such as "COM2" or "COM105".
struct TPortSpec {
  int32_t PortNo = 0;
  bool PortVariant = false;
};
// Removes the first "COM" and maps the number; raises EConvertError (the message
// texts::kNotAnInteger with the rest) when the rest is no integer.
TPortSpec PortOf(const std::string& text);

// One terminal of a station. Fixed strings hold at most 30 characters.
class TTerminalDef {
 public:
  static constexpr size_t kFixedLen = 30;
  static constexpr size_t kNameLen = 20;

  uint8_t TermType = 0;
  char Letter = 'A';  // 'A' + position in the list; the reader address is Letter - 64
  int32_t PortNo = 0;
  std::string Name;
  std::string Text5;
  std::string Text6;
  uint32_t Options = 0;  // bit 2: a reader is created for this terminal
  TStation* Station = nullptr;  // the owning station
  bool PortVariant = false;
  std::string Text8;
  std::string Text9;
  TDateTime Time10 = 0;
  TDateTime Time11 = 0;
  int32_t Number12 = 0;
  int32_t Number13 = 0;
};

// The terminal definitions of one station, in key order; owns its elements.
class TTerminalDefList {
 public:
  explicit TTerminalDefList(TStation* station) : Station(station) {}
  TTerminalDefList(const TTerminalDefList&) = delete;
  TTerminalDefList& operator=(const TTerminalDefList&) = delete;

  // Reads "Terminal0", "Terminal1", ... of section "Terminals_<n>" up to the first
  // missing or empty key.
  void Load(const TMemIniFile& ini);
  void Clear() { items_.clear(); }
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  // The index is the reader's TermIndex.
  TTerminalDef& Items(int32_t index) const { return *items_.at(static_cast<size_t>(index)); }

  TStation* const Station;

 private:
  std::vector<std::unique_ptr<TTerminalDef>> items_;
};

// The place of `def` in its station's list counted from 1; 0 when it is not there.
int32_t Position(const TTerminalDef* def);

// One station of the installation.
class TStation {
 public:
  // The directories get a trailing separator unless empty.
  TStation(uint16_t number, std::string name, bool flag1, bool flag7, const std::string& second_dir,
           TDateTime interval, const std::string& data_dir, uint8_t kind);
  virtual ~TStation() = default;
  TStation(const TStation&) = delete;
  TStation& operator=(const TStation&) = delete;

  uint16_t Number;  // 1 to 15
  std::string Name;
  std::string SecondDir;
  std::string DataDir;  // replaced by the data directory of the settings
  TDateTime Interval;
  bool Flag1;
  bool Flag7;
  std::unique_ptr<TTerminalDefList> Terminals;
  uint8_t Kind;  // 2: bookings go to the data directory
  bool ExtraFlag = false;
  TDateTime ExtraTime2 = 0;
  TDateTime ExtraTime3 = 0;
  TDateTime ExtraTime4 = 0;
};

// The stations of the installation in ascending Number; owns its elements.
class TStationList {
 public:
  static constexpr int kMaxStations = 15;

  TStationList() = default;
  TStationList(const TStationList&) = delete;
  TStationList& operator=(const TStationList&) = delete;

  // Reads "Station_1" to "Station_15" with their terminals; a key with an empty
  // value defines no station.
  void Load(const TMemIniFile& ini);
  void Clear() { items_.clear(); }
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TStation& Items(int32_t index) const { return *items_.at(static_cast<size_t>(index)); }

 private:
  std::vector<std::unique_ptr<TStation>> items_;
};
