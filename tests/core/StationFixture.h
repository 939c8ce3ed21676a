// A tiny station directory for server tests and benchmarks: the program folder
// with LOCAL.INI (ports mapped to pseudo-terminals), the data directory with
// TEMPORIX.INI, the master data (persons, access plans and models), and readers
// of what the server wrote (bookings, log lines). Needs no test framework, so
// the benchmarks use it too; a file that cannot be written throws.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/UDateTime.h"
#include "common/UHelpers.h"
#include "data/CBuchung.h"
#include "data/CMinistamm.h"
#include "data/CZugFile.h"
#include "platform/Clock.h"
#include "platform/File.h"

namespace station {

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// A fresh directory, removed with everything below it (made writable first).
class ScratchDir {
 public:
  ScratchDir() {
    std::string templ = platform::TempDirectory() + "mcrstation.XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = templ + "/";
  }
  ~ScratchDir() {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_symlink(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

struct Terminal {
  std::string type;   // "MCR", "ZMCR", ...
  int port = 1;
  std::string name;
  int options = 4;    // bit 2: the server creates a reader
};

struct Person {
  int32_t rec_nr = 0;
  int32_t badge = 0;
  char initial = 'X';
  std::string name;
};

class TestStation {
  ScratchDir root_;  // first: the paths below are built from it

 public:
  explicit TestStation(int station_no = 1)
      : StationNo(station_no),
        ProgramDir(root_ / "BIN/"),
        DataDir(root_ / "DATAMCR/"),
        StammDir(DataDir + "STAMM/") {
    platform::CreateDirs(ProgramDir);
    platform::CreateDirs(StammDir);
  }

  // LOCAL.INI: extra lines of section Installation, and the port map.
  void MapPort(int port_no, const std::string& device) { ports_[port_no] = device; }
  void WriteLocal(const std::string& installation_lines = "") {
    std::string text = "[Installation]\r\nStationNumber=" + std::to_string(StationNo) + "\r\n" +
                       installation_lines + "[Ports]\r\n";
    for (const auto& [port, device] : ports_)
      text += "COM" + std::to_string(port) + "=" + device + "\r\n";
    WriteFile(ProgramDir + "LOCAL.INI", text);
  }

  // The text of a TEMPORIX.INI with this station and its terminals.
  std::string SettingsText(const std::vector<Terminal>& terminals,
                           const std::string& installation_lines = "") const {
    // Years the settings would correct (and write back) are given as corrected.
    const int year = YearOf(Today);
    const int max_year = MonthOf(Today) >= 10 ? year + 1 : year;
    std::string text = "[Installation]\r\nAuswOffset=0\r\nASCIIFormat=0\r\nVerwJahreMin=" +
                       std::to_string(year) + "\r\nVerwJahreMax=" + std::to_string(max_year) +
                       "\r\n" + installation_lines +
                       "[Stations]\r\nStation_" + std::to_string(StationNo) +
                       "=1,,0:01,Werk,,2\r\n[Terminals_" + std::to_string(StationNo) + "]\r\n";
    for (size_t i = 0; i < terminals.size(); ++i) {
      const Terminal& t = terminals[i];
      text += "Terminal" + std::to_string(i) + "=" + t.type + ",COM" + std::to_string(t.port) +
              ",A," + t.name + ",,," + std::to_string(t.options) + "\r\n";
    }
    return text;
  }
  void WriteSettings(const std::vector<Terminal>& terminals,
                     const std::string& installation_lines = "") {
    WriteFile(DataDir + "TEMPORIX.INI", SettingsText(terminals, installation_lines));
  }

  // MINI<nn>.DAT in `dir` (default: the STAMM directory), binary records.
  void WritePersons(const std::vector<Person>& persons, const std::string& dir = "") {
    int32_t high = 1;
    for (const Person& p : persons) high = std::max(high, p.rec_nr);
    std::string bytes(static_cast<size_t>(high + 1) * kMiniRecSize, '\0');
    for (const Person& p : persons) {
      MiniRecord rec;
      std::memset(&rec, 0, sizeof rec);
      rec.RecNr = p.rec_nr;
      rec.AuswNr = p.badge;
      rec.Initial = p.initial;
      SetMiniText(rec.Name, p.name);
      rec.Used = 1;
      EncodeMiniRecord(rec, false, bytes.data() + static_cast<size_t>(p.rec_nr) * kMiniRecSize);
    }
    WriteFile(Dir(dir) + MiniName(), bytes);
  }
  // Delivers new settings as the other programs do: written under another
  // name, with a time of its own (one equal to the loaded settings' time would
  // not count), then renamed into place in one step.
  void DeliverSettings(const std::string& text) const {
    const std::string tmp = DataDir + "TEMPORIX.TMP";
    WriteFile(tmp, text);
    std::error_code ec;
    std::filesystem::last_write_time(
        tmp, std::filesystem::last_write_time(tmp, ec) - std::chrono::hours(24 * 400), ec);
    if (ec || platform::RenameNoReplace(tmp, DataDir + "TEMPORIX.NEU") != 0)
      throw std::runtime_error("cannot deliver " + tmp);
  }

  // Delivers new master data with these persons: a directory built under
  // another name, then renamed to STAMM.NEU in one step.
  void DeliverPersons(const std::vector<Person>& persons) {
    const std::string tmp = DataDir + "STAMM.TMP/";
    platform::CreateDirs(tmp);
    WritePersons(persons, tmp);
    if (platform::RenameNoReplace(DataDir + "STAMM.TMP", DataDir + "STAMM.NEU") != 0)
      throw std::runtime_error("cannot deliver " + tmp);
  }

  std::string MiniName() const { return "MINI" + ZeroPad(StationNo, 2) + ".DAT"; }

  // ZPLN<ss><rr>.DAT: plan record n for person record n.
  void WritePlans(int reader_no, const std::map<int32_t, TZutPlanRecord>& plans,
                  const std::string& dir = "") {
    WriteRecords("ZPLN", reader_no, plans, dir);
  }
  // ZMOD<ss><rr>.DAT: model record n for model n.
  void WriteModels(int reader_no, const std::map<int32_t, TZutModRecord>& models,
                   const std::string& dir = "") {
    WriteRecords("ZMOD", reader_no, models, dir);
  }

  std::vector<TBookingRecord> Bookings() const {
    const std::string path = DataDir + "BUCHUNG" + std::to_string(StationNo) + ".DAT";
    std::vector<TBookingRecord> out;
    if (!Exists(path)) return out;
    const std::string bytes = ReadFile(path);
    for (size_t at = 0; at + sizeof(TBookingRecord) <= bytes.size(); at += sizeof(TBookingRecord)) {
      TBookingRecord rec;
      std::memcpy(&rec, bytes.data() + at, sizeof rec);
      out.push_back(rec);
    }
    return out;
  }

  std::string LogPath() const { return DataDir + "KORTERM" + std::to_string(StationNo) + ".LOG"; }
  // The log's lines without their time stamps ("dd.mm.yyyy hh:nn:ss;").
  std::vector<std::string> LogLines() const {
    std::vector<std::string> out;
    if (!Exists(LogPath())) return out;
    const std::string text = ReadFile(LogPath());
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find("\r\n", at);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(at, end - at);
      out.push_back(line.size() > 20 && line[19] == ';' ? line.substr(20) : line);
      at = end + 2;
    }
    return out;
  }

  // The date the server will see as today (it decides the years written above).
  TDateTime Today = platform::SystemClock().Now();
  const int StationNo;
  const std::string ProgramDir;
  const std::string DataDir;
  const std::string StammDir;

 private:
  std::string Dir(const std::string& dir) const { return dir.empty() ? StammDir : dir; }

  template <typename Record>
  void WriteRecords(const char* stem, int reader_no, const std::map<int32_t, Record>& records,
                    const std::string& dir) {
    const int32_t high = records.empty() ? 0 : records.rbegin()->first;
    std::string bytes(static_cast<size_t>(high + 1) * sizeof(Record), '\0');
    for (const auto& [n, rec] : records)
      std::memcpy(bytes.data() + static_cast<size_t>(n) * sizeof(Record), &rec, sizeof rec);
    WriteFile(Dir(dir) + stem + ZeroPad(StationNo, 2) + ZeroPad(reader_no, 2) + ".DAT",
                               bytes);
  }

  std::map<int, std::string> ports_;
};

// A plan record: `default_model` outside the table, `days` from `start`.
inline TZutPlanRecord Plan(double start, int32_t default_model, const std::vector<uint8_t>& days = {}) {
  TZutPlanRecord rec;
  std::memset(&rec, 0, sizeof rec);
  rec.DefaultModel = default_model;
  rec.StartDate = start;
  rec.DayCount = static_cast<int32_t>(days.size());
  for (size_t i = 0; i < days.size() && i < kZutPlanDays; ++i) rec.DayModels[i] = days[i];
  return rec;
}

// A model record with the same window on every day class (Monday..Sunday, special day).
inline TZutModRecord Model(int16_t from, int16_t to) {
  TZutModRecord rec;
  std::memset(&rec, 0, sizeof rec);
  for (int w = 0; w < kZutModDays; ++w) {
    rec.FromMinute[w] = from;
    rec.ToMinute[w] = to;
  }
  return rec;
}

}  // namespace station
