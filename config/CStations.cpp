/*
 * Parses the comma-separated station and terminal values of the INI image into lists that own
 * their objects. TStationList::Load builds each station from its "Station_<n>" and "Station_<n>A"
 * values and then has the station's own TTerminalDefList read "Terminals_<n>". Every terminal
 * keeps a back pointer to its station, and Position follows it to find the terminal's place.
 * TermTypeOf and PortOf turn the type and port texts into codes.
 */
#include "config/CStations.h"

#include <utility>

#include "common/UHelpers.h"

namespace {

constexpr char kSep = ',';

std::string Cut(const std::string& s, size_t len) { return s.substr(0, len); }

// ("Terminals_", 3) gives "Terminals_3"; ("Station_", 4, "A") gives "Station_4A".
std::string KeyText(const char* prefix, int n, const char* suffix = "") {
  return prefix + std::to_string(n) + suffix;
}

std::unique_ptr<TTerminalDef> TerminalDefOf(const std::string& v, int32_t count,
                                            TStation* station) {
  auto def = std::make_unique<TTerminalDef>();
  def->Name = Cut(FieldStr(v, 4, kSep, "Terminal"), TTerminalDef::kNameLen);
  // The third field names a letter too, but the letter follows the position.
  def->Letter = static_cast<char>(static_cast<uint8_t>('A' + count));
  TPortSpec port = PortOf(FieldStr(v, 2, kSep, "COM1"));
  def->PortNo = port.PortNo;
  def->PortVariant = port.PortVariant;
  def->TermType = TermTypeOf(FieldStr(v, 1, kSep, "MR-350"));
  def->Text5 = Cut(FieldStr(v, 5, kSep, ""), TTerminalDef::kFixedLen);
  def->Text6 = Cut(FieldStr(v, 6, kSep, ""), TTerminalDef::kFixedLen);
  def->Options = static_cast<uint32_t>(FieldInt(v, 7, kSep, static_cast<int32_t>(BitMask(2))));
  def->Text8 = FieldStr(v, 8, kSep, "");
  def->Text9 = FieldStr(v, 9, kSep, "");
  def->Time10 = FieldTime(v, 10, kSep, HourMinToTime(0, 0));
  def->Time11 = FieldTime(v, 11, kSep, HourMinToTime(12, 0));
  def->Number12 = FieldInt(v, 12, kSep, 300);
  def->Number13 = FieldInt(v, 13, kSep, 10);
  def->Station = station;
  return def;
}

}  // namespace

uint8_t TermTypeOf(const std::string& name) {
  for (size_t i = 0; i < kTermTypeNames.size(); ++i) {
    if (name == kTermTypeNames[i]) return static_cast<uint8_t>(i);
  }
  // An unknown name gives 0, the same code as "MR-350", so the two cannot be told apart
  // afterwards.
  return 0;
}

TPortSpec PortOf(const std::string& text) {
  std::string rest = text;
  size_t com = rest.find("COM");
  if (com != std::string::npos) rest.erase(com, 3);
  int32_t k = StrToInt(rest);
  // The ranges are tested in this order: "COM8" gives port 2 with the variant, "COM203" port 3
  // with it, "COM105" port 5 without it, and "COM13" stays 13 without it.
  if (k >= 7 && k <= 12) return {k - 6, true};
  if (k >= 201) return {k - 200, true};
  if (k >= 101 && k <= 200) return {k - 100, false};
  return {k, false};
}

void TTerminalDefList::Load(const TMemIniFile& ini) {
  Clear();
  const std::string section = KeyText("Terminals_", Station->Number);
  // Key numbers start at 0 and must run without gaps: a missing Terminal2 hides Terminal3 and
  // every key after it.
  for (int i = 0;; ++i) {
    std::string v = ini.ReadString(section, KeyText("Terminal", i), "");
    if (v.empty()) break;
    items_.push_back(TerminalDefOf(v, Count(), Station));
  }
}

int32_t Position(const TTerminalDef* def) {
  if (def == nullptr || def->Station == nullptr) return 0;
  const TTerminalDefList& list = *def->Station->Terminals;
  for (int32_t i = 0; i < list.Count(); ++i) {
    // Compares addresses, so only the very object held by the list matches; the second element
    // answers 2.
    if (&list.Items(i) == def) return i + 1;
  }
  return 0;
}

TStation::TStation(uint16_t number, std::string name, bool flag1, bool flag7,
                   const std::string& second_dir, TDateTime interval, const std::string& data_dir,
                   uint8_t kind)
    : Number(number),
      Name(std::move(name)),
      SecondDir(AddBackslash(second_dir)),
      DataDir(AddBackslash(data_dir)),
      Interval(interval),
      Flag1(flag1),
      Flag7(flag7),
      Terminals(std::make_unique<TTerminalDefList>(this)),
      Kind(kind) {}

void TStationList::Load(const TMemIniFile& ini) {
  Clear();
  // Unlike terminal keys, station keys may have gaps: each of the 15 numbers is tried, which keeps
  // the list in ascending Number.
  for (int n = 1; n <= kMaxStations; ++n) {
    std::string v = ini.ReadString("Stations", KeyText("Station_", n), "");
    if (v.empty()) continue;
    // The kind field is cut to its low byte, so 257 becomes 1.
    auto station = std::make_unique<TStation>(
        static_cast<uint16_t>(n), FieldStr(v, 4, kSep, ""), FieldBool(v, 1, kSep, true),
        FieldBool(v, 7, kSep, true), FieldStr(v, 2, kSep, ""),
        FieldTime(v, 3, kSep, HourMinToTime(0, 1)), FieldStr(v, 5, kSep, ""),
        static_cast<uint8_t>(FieldInt(v, 6, kSep, 1) & 0xFF));
    // A missing "A" key gives an empty text, and each field then takes its default.
    std::string extra = ini.ReadString("Stations", KeyText("Station_", n, "A"), "");
    station->ExtraFlag = FieldBool(extra, 1, kSep, false);
    station->ExtraTime2 = FieldTime(extra, 2, kSep, HourMinToTime(0, 30));
    station->ExtraTime3 = FieldTime(extra, 3, kSep, HourMinToTime(3, 0));
    station->ExtraTime4 = FieldTime(extra, 4, kSep, HourMinToTime(0, 15));
    // Terminals load before the station enters the list; if PortOf raises, this station is
    // destroyed and only the earlier ones stay.
    station->Terminals->Load(ini);
    items_.push_back(std::move(station));
  }
}
