// The installation settings of the server: LOCAL.INI beside the program (this
// machine: station number, serial port devices, switches) and TEMPORIX.INI in the
// data directory (the installation: stations, terminals, accounts). Load takes
// over a delivered TEMPORIX.NEU, reads both files once and chooses the own
// station; SettingsChanged tells the control thread about new deliveries.
//
// Failure: Load raises (Exception, EInOutError, EConvertError) with the German
// message of the fault; SettingsChanged and DeviceForPort never raise.
// Threads: Load runs before any worker thread; afterwards everything is read-only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/UDateTime.h"
#include "config/CKontoDefs.h"
#include "config/CMemIniFile.h"
#include "config/CStations.h"
#include "platform/Clock.h"

// The folder of the program file, ending with the separator: `option` (the value
// of "--program-dir", made absolute) or, when that is empty, the folder of the
// running executable (empty when that cannot be found).
std::string ResolveProgramDir(const std::string& option);
// The data directory of a program folder: its parent folder + "DATAMCR/". A program
// folder at the root gives "/DATAMCR/".
std::string DataDirFor(const std::string& program_dir);
// The hand-over of delivered settings in `data_dir`: TEMPORIX.NEU becomes
// TEMPORIX.SNE, then the old TEMPORIX.INI becomes TEMPORIX.BAK (an older one is
// deleted first) and TEMPORIX.SNE becomes TEMPORIX.INI. A TEMPORIX.SNE already
// there is a hand-over cut short (it holds the newest delivered settings) and is
// completed first, so it never blocks a delivery. With `take_delivery` false
// only that completion is done. No rename replaces anything; results ignored.
void TakeOverSettings(const std::string& data_dir, bool take_delivery = true);

class TKonfigTerm {
 public:
  // `program_dir` holds LOCAL.INI; `args` are the system's command-line arguments
  // (our own "--" options taken out), of which only the first counts here.
  TKonfigTerm(platform::Clock& clock, const std::string& program_dir,
              std::vector<std::string> args);
  virtual ~TKonfigTerm();
  TKonfigTerm(const TKonfigTerm&) = delete;
  TKonfigTerm& operator=(const TKonfigTerm&) = delete;

  // Reads LOCAL.INI and TEMPORIX.INI and chooses the own station.
  void Load();
  // True when new settings were delivered since Load: a TEMPORIX.NEU at once
  // (not one that Load could not move away: it is reported again only once it
  // changes), a changed TEMPORIX.INI or LOCAL.INI once it is more than 5
  // seconds old.
  bool SettingsChanged() const noexcept;
  // The device of serial port `port_no` ("COM" n): key "COM<n>" of section "Ports"
  // of LOCAL.INI (e.g. COM3=/dev/ttyUSB0), else the platform's usual device
  // ("/dev/ttyS<n-1>"); empty for a number below 1. Valid after Load; safe from any
  // thread. The port pool takes it as [&k](int32_t n) { return k.DeviceForPort(n); }.
  std::string DeviceForPort(int32_t port_no) const;

  const std::string& ProgramDir() const { return ProgramDir_; }

  TMemIniFile IniFile;
  TMemIniFile LocalIni;
  TDateTime IniFileTime = 0;    // of TEMPORIX.INI at Load; -1 when missing
  TDateTime LocalFileTime = 0;  // of LOCAL.INI at Load; -1 when missing
  TDateTime StuckNeuTime = -1;  // of a TEMPORIX.NEU that Load could not move; -1 when none
  std::string DataDir;          // ends with the separator; empty after a settings fault
  TStation* Station = nullptr;  // the own station, one of Stations
  std::string StationDir;       // equal to DataDir once a station is chosen
  std::string StationName;
  int32_t StationNo = 0;        // 1 to 15; 0 when no station is defined
  TStationList Stations;
  TKontoDefs KontoDefs;
  bool SettingsError = false;

  // LOCAL.INI, section "Installation". Durations are fractions of a day.
  std::string DataPath;
  int32_t NetStationNumber = 0;
  bool DCF77AtStart = false;
  bool DCF77Active = false;
  TDateTime DCF77Start = 0;
  TDateTime DCF77Time = 0;
  int32_t DCFComPort = 0;
  bool ServerAutostart = false;
  int32_t ServerAutostartTime = 0;
  bool ServerMinTaskbar = false;
  bool ServerTermInitAll = false;
  bool ServerTermInitStart = false;
  TDateTime PollIntv = 0;
  TDateTime SyncStart = 0;
  TDateTime SyncTime = 0;
  bool SyncAtStart = false;
  bool TermTimeWarn = false;
  bool TermDebug = false;
  bool TermKommGeh = false;
  bool TermTurbo = false;
  TDateTime MaxTermTimeDiff = 0;
  bool BrokerAutostart = false;
  int32_t BrokerAutostartTime = 0;
  bool BrokerMinTaskbar = false;
  bool ManInfo = false;
  bool BezAbw1 = false;
  bool BezAbw2 = false;
  bool BezAbw3 = false;
  // Automatic access: badge range i is AutoZutrV<i> to AutoZutrB<i>, both included.
  int32_t AutoZutrV1 = 0;
  int32_t AutoZutrV2 = 0;
  int32_t AutoZutrV3 = 0;
  int32_t AutoZutrB1 = 0;
  int32_t AutoZutrB2 = 0;
  int32_t AutoZutrB3 = 0;
  int32_t MinAuswNr = 0;
  int32_t MaxAuswNr = 0;
  int32_t Display = 0;

  // TEMPORIX.INI, section "Installation".
  int32_t AuswOffset = 0;
  bool LockMonatMin = false;
  int32_t VerwJahreMin = 0;
  int32_t VerwJahreMax = 0;
  int32_t DoppelBuch = 0;
  int32_t AufOffset = 0;
  bool ASCIIFormat = false;  // true: bookings and master data are text lines
  TDateTime BuchStart = 0;
  TDateTime BuchIntv = 0;
  TDateTime RuheStart = 0;
  TDateTime RuheIntv = 0;
  TDateTime UpdIntv = 0;
  int32_t ZutTage = 0;
  bool BuchMsg = false;
  int32_t Watchdog = 0;

 private:
  void ReadLocal();
  void ReadInstallation();
  void SelectStation();
  // True when TEMPORIX.NEU may be taken over at Load: it is older than the
  // settling time, or it stays unchanged while Load waits that long.
  bool DeliveredSettingsSettled();

  platform::Clock& clock_;
  std::string ProgramDir_;
  std::vector<std::string> args_;
};

// The settings of the running server; the server object creates and frees them.
extern std::unique_ptr<TKonfigTerm> KonfigTerm;
