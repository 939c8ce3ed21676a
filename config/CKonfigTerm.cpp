#include "config/CKonfigTerm.h"

#include <cmath>
#include <utility>

#include "common/UCodePage.h"
#include "common/UDelivery.h"
#include "common/UErrors.h"
#include "common/UHelpers.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "platform/Process.h"

std::unique_ptr<TKonfigTerm> KonfigTerm;

namespace {

constexpr char kInstallation[] = "Installation";
constexpr char kTemporixIni[] = "TEMPORIX.INI";
constexpr char kTemporixNeu[] = "TEMPORIX.NEU";
constexpr char kTemporixSne[] = "TEMPORIX.SNE";
constexpr char kTemporixBak[] = "TEMPORIX.BAK";
constexpr char kLocalIni[] = "LOCAL.INI";
// AuswOffset cannot be missing; this default marks it as missing.
constexpr int32_t kMissingMarker = 123456789;
// Files changed more recently than this may still be being written.
constexpr double kSettleTime = 5 * kOneSecond;

TDateTime Minutes(int32_t m) { return m / 1440.0; }
TDateTime Seconds(int32_t s) { return s / 86400.0; }

// The folder part of `path` (up to and including the last separator).
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind(platform::kPathSeparator);
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// "S:<n>[:...]" as the first argument chooses the station.
bool IsStationArg(const std::string& arg) {
  return arg.size() >= 2 && (arg[0] == 'S' || arg[0] == 's') && arg[1] == ':';
}

int32_t StationOfArg(const std::string& arg) {
  std::string rest = arg.substr(2);
  rest = rest.substr(0, rest.find(':'));
  int32_t n;
  return TryStrToInt(rest, &n) ? n : 0;
}

}  // namespace

std::string ResolveProgramDir(const std::string& option) {
  std::string dir = option.empty() ? FolderOf(platform::ProgramPath())
                                   : platform::AbsolutePath(option);
  return AddBackslash(dir);
}

std::string DataDirFor(const std::string& program_dir) {
  std::string dir = program_dir;
  while (!dir.empty() && dir.back() == platform::kPathSeparator) dir.pop_back();
  // The root folder has no parent: its data directory lies in the root itself.
  const bool is_root = dir.empty() && !program_dir.empty();
  std::string parent = is_root ? std::string(1, platform::kPathSeparator) : FolderOf(dir);
  return parent + "DATAMCR" + platform::kPathSeparator;
}

TKonfigTerm::TKonfigTerm(platform::Clock& clock, const std::string& program_dir,
                         std::vector<std::string> args)
    : clock_(clock), ProgramDir_(AddBackslash(program_dir)), args_(std::move(args)) {}

TKonfigTerm::~TKonfigTerm() = default;

void TKonfigTerm::Load() {
  ReadLocal();
  ReadInstallation();
  if (!SettingsError) SelectStation();
}

void TKonfigTerm::ReadLocal() {
  const std::string file = ProgramDir_ + kLocalIni;
  // The time first: a change made while the file is read is noticed later.
  LocalFileTime = FileTimeOf(file, false);
  int code = 0;
  LocalIni = TMemIniFile::Load(file, &code);  // an unreadable file is an empty image
  const TMemIniFile& ini = LocalIni;

  // The passwords of the other programs are neither read nor kept.
  DataPath = ini.ReadString(kInstallation, "DataPath", "");

  DataDir = DataDirFor(ProgramDir_);
  // A directory that cannot be created shows as a missing TEMPORIX.INI.
  platform::CreateDirs(DataDir);

  NetStationNumber = ini.ReadInteger(kInstallation, "NetStationNumber", 0);
  if (!args_.empty() && IsStationArg(args_[0])) {
    StationNo = StationOfArg(args_[0]);
  } else {
    StationNo = ini.ReadInteger(kInstallation, "StationNumber", 1);
    DCF77AtStart = ini.ReadBool(kInstallation, "DCF77AtStart", true);
    DCF77Active = ini.ReadBool(kInstallation, "DCF77Active", false);
    DCF77Start = Minutes(ini.ReadInteger(kInstallation, "DCF77Start", 55));
    DCF77Time = Minutes(ini.ReadInteger(kInstallation, "DCF77Time", 60));
    DCFComPort = ini.ReadInteger(kInstallation, "DCFComPort", 1);
  }
  if (DCF77Time == 0) DCF77Time = Minutes(60);

  ServerAutostart = ini.ReadBool(kInstallation, "ServerAutostart", false);
  ServerAutostartTime = ini.ReadInteger(kInstallation, "ServerAutostartTime", 10);
  ServerMinTaskbar = ini.ReadBool(kInstallation, "ServerMinTaskbar", false);
  ServerTermInitAll = ini.ReadBool(kInstallation, "ServerTermInitAll", false);
  ServerTermInitStart = ini.ReadBool(kInstallation, "ServerTermInitStart", true);
  PollIntv = Seconds(ini.ReadInteger(kInstallation, "PollIntv", 10));
  SyncStart = Minutes(ini.ReadInteger(kInstallation, "SyncStart", 55));
  SyncTime = Minutes(ini.ReadInteger(kInstallation, "SyncTime", 60));
  SyncAtStart = ini.ReadBool(kInstallation, "SyncAtStart", true);
  TermTimeWarn = ini.ReadBool(kInstallation, "TermTimeWarn", true);
  TermDebug = ini.ReadBool(kInstallation, "TermDebug", false);
  TermKommGeh = ini.ReadBool(kInstallation, "TermKommGeh", false);
  TermTurbo = ini.ReadBool(kInstallation, "TermTurbo", false);
  MaxTermTimeDiff = Minutes(ini.ReadInteger(kInstallation, "MaxTermTimeDiff", 45));
  BrokerAutostart = ini.ReadBool(kInstallation, "BrokerAutostart", false);
  BrokerAutostartTime = ini.ReadInteger(kInstallation, "BrokerAutostartTime", 10);
  BrokerMinTaskbar = ini.ReadBool(kInstallation, "BrokerMinTaskbar", false);
  ManInfo = ini.ReadBool(kInstallation, "ManInfo", false);
  BezAbw1 = ini.ReadBool(kInstallation, "BezAbw1", false);
  BezAbw2 = ini.ReadBool(kInstallation, "BezAbw2", false);
  BezAbw3 = ini.ReadBool(kInstallation, "BezAbw3", false);
  AutoZutrV1 = ini.ReadInteger(kInstallation, "AutoZutrV1", 0);
  AutoZutrV2 = ini.ReadInteger(kInstallation, "AutoZutrV2", 0);
  AutoZutrV3 = ini.ReadInteger(kInstallation, "AutoZutrV3", 0);
  AutoZutrB1 = ini.ReadInteger(kInstallation, "AutoZutrB1", 0);
  AutoZutrB2 = ini.ReadInteger(kInstallation, "AutoZutrB2", 0);
  AutoZutrB3 = ini.ReadInteger(kInstallation, "AutoZutrB3", 0);
  MinAuswNr = ini.ReadInteger(kInstallation, "MinAuswNr", 0);
  MaxAuswNr = ini.ReadInteger(kInstallation, "MaxAuswNr", 2147483647);
  if (MinAuswNr >= MaxAuswNr) {
    MinAuswNr = 0;
    MaxAuswNr = 2147483647;
  }
  Display = ini.ReadInteger(kInstallation, "Display", 1);
}

namespace {

// TEMPORIX.SNE becomes TEMPORIX.INI; a TEMPORIX.INI there becomes TEMPORIX.BAK
// first. Without a TEMPORIX.INI (cut short after it was moved) the backup
// already holds the previous settings and stays. Results ignored: a step that
// fails leaves the names where they are.
void MoveSneIntoPlace(const std::string& data_dir) {
  const std::string ini = data_dir + kTemporixIni;
  bool backed_up = false;
  if (PathExists(ini, false)) {
    platform::DeleteFile(data_dir + kTemporixBak);
    backed_up = platform::RenameNoReplace(ini, data_dir + kTemporixBak) == 0;
  }
  if (platform::RenameNoReplace(data_dir + kTemporixSne, ini) != 0 && backed_up) {
    // The delivery could not take its place: the old settings go back to it, so
    // there is never a station without TEMPORIX.INI.
    platform::RenameNoReplace(data_dir + kTemporixBak, ini);
  }
}

}  // namespace

void TakeOverSettings(const std::string& data_dir, bool take_delivery) {
  const std::string sne = data_dir + kTemporixSne;
  if (PathExists(sne, false)) MoveSneIntoPlace(data_dir);
  if (!take_delivery || platform::RenameNoReplace(data_dir + kTemporixNeu, sne) != 0) return;
  MoveSneIntoPlace(data_dir);
}

bool TKonfigTerm::DeliveredSettingsSettled() {
  const std::string neu = DataDir + kTemporixNeu;
  const TDateTime t = FileTimeOf(neu, false);
  if (t <= 0) return true;  // none there: nothing to wait for
  const TDateTime age = clock_.Now() - t;
  if (age > kDeliverySettleMs / 1000.0 * kOneSecond) return true;
  // Fresh (or dated ahead): watch it for the settling time.
  const std::string before = DeliverySnapshot(neu);
  clock_.Sleep(kDeliverySettleMs);
  return DeliverySnapshot(neu) == before;
}

void TKonfigTerm::ReadInstallation() {
  SettingsError = true;
  // One still being written stays for the control thread, which takes it over
  // once it has settled.
  const bool take_delivery = DeliveredSettingsSettled();
  TakeOverSettings(DataDir, take_delivery);
  // One that could not be moved is not reported again until it changes: it
  // would rebuild the server once a second.
  if (take_delivery) StuckNeuTime = FileTimeOf(DataDir + kTemporixNeu, false);

  const std::string file = DataDir + kTemporixIni;
  try {
    IniFileTime = FileTimeOf(file, true);
  } catch (EInOutError& e) {
    IniFileTime = -1;
    e.SetMessage(e.Message() + " (" + IoErrorMessage(e.ErrorCode) + " " + FileNameText(DataDir) + ")");
    throw;
  }
  int code = 0;
  IniFile = TMemIniFile::Load(file, &code);
  if (code != 0) throw EInOutError(code, IoErrorMessage(code) + " (" + FileNameText(file) + ")");
  TMemIniFile& ini = IniFile;

  AuswOffset = ini.ReadInteger(kInstallation, "AuswOffset", kMissingMarker);
  if (AuswOffset == kMissingMarker) {
    AuswOffset = -1;
    DataDir.clear();
    throw Exception("Fehler beim Lesen der Grundeinstellung");
  }

  const TDateTime now = clock_.Now();
  const int32_t year = YearOf(now);
  LockMonatMin = ini.ReadBool(kInstallation, "LockMonatMin", false);
  LockMonatMin = false;
  VerwJahreMin = ini.ReadInteger(kInstallation, "VerwJahreMin", year);
  VerwJahreMax = ini.ReadInteger(kInstallation, "VerwJahreMax", year);
  const int32_t min_read = VerwJahreMin;
  const int32_t max_read = VerwJahreMax;
  if (VerwJahreMin > year) VerwJahreMin = year;
  if (VerwJahreMax < year) VerwJahreMax = year;
  // From October on the coming year is open as well.
  if (VerwJahreMax == year && MonthOf(now) >= 10) VerwJahreMax = year + 1;
  if (VerwJahreMax > year + 1) VerwJahreMax = year + 1;
  if (VerwJahreMin != min_read || VerwJahreMax != max_read) {
    ini.WriteInteger(kInstallation, "VerwJahreMin", VerwJahreMin);
    ini.WriteInteger(kInstallation, "VerwJahreMax", VerwJahreMax);
    ini.UpdateFile();
  }

  DoppelBuch = ini.ReadInteger(kInstallation, "DoppelBuch", 2);
  AufOffset = ini.ReadInteger(kInstallation, "AufOffset", 0);
  ASCIIFormat = ini.ReadBool(kInstallation, "ASCIIFormat", true);
  BuchStart = Minutes(ini.ReadInteger(kInstallation, "BuchStart", 0));
  BuchIntv = Minutes(ini.ReadInteger(kInstallation, "BuchIntv", 5));
  RuheStart = Minutes(ini.ReadInteger(kInstallation, "RuheStart", 0));
  RuheIntv = Minutes(ini.ReadInteger(kInstallation, "RuheIntv", 0));
  UpdIntv = Minutes(ini.ReadInteger(kInstallation, "UpdIntv", 30));
  ZutTage = ini.ReadInteger(kInstallation, "ZutTage", 360);
  BuchMsg = ini.ReadBool(kInstallation, "BuchMsg", true);

  KontoDefs.MaxKonto = 40;
  KontoDefs.SecondLimit = 40;
  KontoDefs.ThirdLimit = 20;

  Watchdog = ini.ReadInteger(kInstallation, "Watchdog", -1);
  if (Watchdog >= 0 && Watchdog < 15) Watchdog = 15;

  KontoDefs.Load(ini);
  Stations.Load(ini);
  SettingsError = false;
}

void TKonfigTerm::SelectStation() {
  Station = nullptr;
  StationName.clear();
  StationDir.clear();
  int32_t chosen = -1;
  for (int32_t i = 0; i < Stations.Count(); ++i) {
    TStation& s = Stations.Items(i);
    s.DataDir = DataDir;
    if (s.SecondDir.empty()) s.SecondDir = DataDir;
    if (s.Number == StationNo) chosen = i;
  }
  if (chosen < 0 && Stations.Count() > 0) chosen = 0;
  if (chosen < 0) {
    StationNo = 0;
    return;
  }
  Station = &Stations.Items(chosen);
  StationNo = Station->Number;
  StationName = Station->Name;
  StationDir = Station->DataDir;
}

bool TKonfigTerm::SettingsChanged() const noexcept {
  try {
    const TDateTime now = clock_.Now();
    auto settled_change = [now](TDateTime t, TDateTime loaded) {
      return t > 0 && t != loaded && std::fabs(t - now) > kSettleTime;
    };
    // Without a data directory a relative name would look into the working directory.
    if (!DataDir.empty()) {
      TDateTime t = FileTimeOf(DataDir + kTemporixNeu, false);
      // A delivery counts at once (the control thread waits until it settled).
      if (t > 0 && t != IniFileTime && t != StuckNeuTime) return true;
      if (settled_change(FileTimeOf(DataDir + kTemporixIni, false), IniFileTime)) return true;
    }
    return settled_change(FileTimeOf(ProgramDir_ + kLocalIni, false), LocalFileTime);
  } catch (...) {
    return false;
  }
}

std::string TKonfigTerm::DeviceForPort(int32_t port_no) const {
  if (port_no < 1) return {};
  std::string device = LocalIni.ReadString("Ports", "COM" + std::to_string(port_no), "");
  return device.empty() ? platform::DefaultSerialDevice(port_no) : device;
}
