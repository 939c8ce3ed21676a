/*
 * Exercises TKonfigTerm, which reads TEMPORIX.INI from a DATAMCR directory beside the program
 * folder and LOCAL.INI from the program folder, then sets up the station, its terminals and the
 * account definitions. The fixture builds both folders in a fresh temporary directory and stamps
 * every settings file it writes with kT0. It hands a fake clock to each object, so "now" drives
 * the year corrections and the settle checks of SettingsChanged. Load runs one full load and keeps
 * the object even when it throws, so later checks can inspect what a failure leaves behind.
 * Further tests cover delivery take-over through TEMPORIX.NEU, TEMPORIX.SNE and TEMPORIX.BAK,
 * injected file faults, and the data directory helpers.
 */
#include "config/CKonfigTerm.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/UCodePage.h"
#include "common/UErrors.h"
#include "common/UHelpers.h"
#include "platform/FakeClock.h"
#include "platform/File.h"
#include "platform/FileFaults.h"
#include "tests/support/TestSupport.h"

using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::SetFileTime;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// TDateTime counts days, so a minute is 1/1440 of one and a second 1/86400; BuchIntv=0x0A, for
// instance, is expected as 10 * kMin.
constexpr double kMin = 1.0 / 1440.0;
constexpr double kSec = 1.0 / 86400.0;
// Every file written through WriteTemporix or WriteLocal carries this time, so a plain load
// records Unix(kT0) as both IniFileTime and LocalFileTime.
constexpr long long kT0 = 1684152000;  // file time of the settings at load (15 May 2023)

// Builds the given day at 12:00; an encoding that fails is flagged as a test failure and 0 is
// returned instead.
TDateTime At(int y, int mo, int d) {
  TDateTime t = 0;
  EXPECT_TRUE(TryEncodeDateTime({y, mo, d, 12, 0, 0, 0}, &t));
  return t;
}

// Seconds since the Unix epoch as a TDateTime, the form in which the file times are compared and
// the fake clock is set.
TDateTime Unix(long long sec) { return DateTimeFromUnix(sec, 0); }

// A program folder "BIN/" and its data directory "DATAMCR/" in a fresh directory.
class KonfigTermTest : public ::testing::Test {
 protected:
  std::string ProgramDir() const { return root_ / "BIN/"; }
  std::string DataDir() const { return root_ / "DATAMCR/"; }
  // DataDir ends in '/', so a bare file name is appended directly.
  std::string Data(const std::string& name) const { return DataDir() + name; }
  std::string Local() const { return ProgramDir() + "LOCAL.INI"; }

  // Both folders must be new; if either mkdir fails, the test stops before any settings are
  // written.
  void SetUp() override {
    ASSERT_EQ(::mkdir(ProgramDir().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(DataDir().c_str(), 0755), 0);
  }

  // The fixed file time lets each test state "now" relative to kT0 when it asks SettingsChanged.
  void WriteTemporix(const std::string& text) {
    WriteFile(Data("TEMPORIX.INI"), text);
    SetFileTime(Data("TEMPORIX.INI"), kT0);
  }
  void WriteLocal(const std::string& text) {
    WriteFile(Local(), text);
    SetFileTime(Local(), kT0);
  }

  // A fresh settings object, loaded; the error text of a failed load in *error.
  std::unique_ptr<TKonfigTerm> Load(std::vector<std::string> args = {},
                                    std::string* error = nullptr) {
    // A failed load still returns the object, so callers can check SettingsError, DataDir and the
    // file times left behind. Without an error pointer, any exception counts as a test failure. On
    // success *error is emptied, so a reused string holds no old text.
    auto konfig = std::make_unique<TKonfigTerm>(clock_, ProgramDir(), std::move(args));
    try {
      konfig->Load();
      if (error != nullptr) error->clear();
    } catch (const Exception& e) {
      if (error == nullptr) ADD_FAILURE() << e.Message();
      else *error = e.Message();
    }
    return konfig;
  }

  TempDir root_;
  // Starting on 15 May 2030 makes 2030 the default for both managed years and leaves years up to
  // 2030 uncorrected, since the move to the next year only starts in October.
  platform::FakeClock clock_{At(2030, 5, 15)};
};

// A complete Installation section with CRLF line ends; DoppelBuch uses the $ hex form (16) and
// BuchIntv the 0x form (10), and the leading comment line lets the test prove the file is not
// rewritten.
const char kInstallation[] =
    "; written by the main program\r\n"
    "[Installation]\r\n"
    "AuswOffset=3\r\n"
    "VerwJahreMin=2025\r\n"
    "VerwJahreMax=2030\r\n"
    "ASCIIFormat=0\r\n"
    "DoppelBuch=$10\r\n"
    "BuchIntv=0x0A\r\n"
    "UpdIntv=15\r\n"
    "ZutTage=90\r\n"
    "BuchMsg=0\r\n"
    "LockMonatMin=1\r\n"
    "Watchdog=60\r\n";

TEST_F(KonfigTermTest, LoadsAWholeInstallation) {
  // Stations 2, 5 and 9 in that order; station 5 is chosen through LOCAL.INI, and its entry
  // carries a second directory, a further path and kind 2 in its extra fields.
  WriteTemporix(std::string(kInstallation) +
                "[KontoDefs]\r\nKonto1=Saldo;1;S;1\r\n"
                "[Stations]\r\n"
                "Station_2=1,,0:05,Verwaltung\r\n"
                "Station_5=1,X:\\SECOND,0:01,Werk 5,X:\\ELSEWHERE,2\r\n"
                "Station_9=1,,0:01,Lager\r\n"
                "[Terminals_5]\r\n"
                "Terminal0=MCR,COM2,A,Pforte\r\n"
                "Terminal1=ZMCR,COM1,A,Tor,,,4\r\n"
                "Terminal2=OEM,COM3,A,Kantine,,,0\r\n"
                "[Terminals_9]\r\n"
                "Terminal0=ZMCR,COM4,A,Halle\r\n");
  // The AutoZutr bounds come in decimal, $ hex and 0x hex; the Ports section maps COM3 to a device
  // name.
  WriteLocal("[Installation]\r\n"
             "StationNumber=5\r\n"
             "DataPath=C:\\ELSEWHERE\r\n"
             "AutoZutrV1=100\r\nAutoZutrB1=199\r\n"
             "AutoZutrV2=$200\r\nAutoZutrB2=0x2FF\r\n"
             "AutoZutrV3=7\r\nAutoZutrB3=7\r\n"
             "PollIntv=30\r\nServerAutostart=1\r\nDisplay=2\r\n"
             "[Ports]\r\nCOM3=/dev/ttyUSB0\r\n");
  // Years 2025 to 2030 need no correction in May 2030, so the file must come out byte for byte as
  // written.
  const std::string before = ReadFile(Data("TEMPORIX.INI"));
  auto k = Load();

  EXPECT_FALSE(k->SettingsError);
  EXPECT_EQ(k->DataDir, DataDir());
  EXPECT_EQ(k->StationNo, 5);
  ASSERT_NE(k->Station, nullptr);
  // Station points into the Stations list; station 5 is the second entry, hence index 1.
  EXPECT_EQ(k->Station, &k->Stations.Items(1));
  EXPECT_EQ(k->StationName, "Werk 5");
  // The data directory stays the DATAMCR folder: neither DataPath from LOCAL.INI nor the path in
  // the station's fifth field replaces it.
  EXPECT_EQ(k->StationDir, DataDir());
  EXPECT_EQ(k->Station->DataDir, DataDir());
  // A given second directory gets a '/' appended; an empty one, as for station 2, falls back to
  // the data directory.
  EXPECT_EQ(k->Station->SecondDir, "X:\\SECOND/");
  EXPECT_EQ(k->Stations.Items(0).SecondDir, DataDir());
  EXPECT_EQ(k->Stations.Items(2).DataDir, DataDir());
  EXPECT_EQ(k->Station->Kind, 2);
  EXPECT_EQ(k->DataPath, "C:\\ELSEWHERE");
  // Both times equal the stamp written by WriteTemporix and WriteLocal.
  EXPECT_DOUBLE_EQ(k->IniFileTime, Unix(kT0));
  EXPECT_DOUBLE_EQ(k->LocalFileTime, Unix(kT0));

  const TTerminalDefList& terms = *k->Station->Terminals;
  ASSERT_EQ(terms.Count(), 3);
  EXPECT_EQ(terms.Items(0).TermType, kTermTypeMCR);
  // COM2 yields port number 2.
  EXPECT_EQ(terms.Items(0).PortNo, 2);
  EXPECT_EQ(terms.Items(0).Name, "Pforte");
  EXPECT_EQ(terms.Items(1).TermType, kTermTypeZMCR);
  // The test expects 'B' for the second terminal although its entry gives A.
  EXPECT_EQ(terms.Items(1).Letter, 'B');
  // The seventh field, 4, sets bit 2 of Options.
  EXPECT_TRUE(IsBitSet(terms.Items(1).Options, 2));
  // OEM maps to terminal type 9, and an explicit 0 sets no option bit.
  EXPECT_EQ(terms.Items(2).TermType, 9);
  EXPECT_EQ(terms.Items(2).Options, 0u);
  // Each terminal points back to its owning station.
  EXPECT_EQ(terms.Items(2).Station, k->Station);

  EXPECT_EQ(k->AuswOffset, 3);
  EXPECT_FALSE(k->ASCIIFormat);
  EXPECT_FALSE(k->LockMonatMin);
  // $10 is read as hex: 16.
  EXPECT_EQ(k->DoppelBuch, 16);
  // Both intervals are given in minutes and stored as day fractions.
  EXPECT_DOUBLE_EQ(k->BuchIntv, 10 * kMin);
  EXPECT_DOUBLE_EQ(k->UpdIntv, 15 * kMin);
  EXPECT_EQ(k->ZutTage, 90);
  EXPECT_FALSE(k->BuchMsg);
  EXPECT_EQ(k->Watchdog, 60);
  EXPECT_EQ(k->KontoDefs.Konto(1).Name, "Saldo");
  // These limits are not in the file; the loaded object supplies 40, 40 and 20.
  EXPECT_EQ(k->KontoDefs.MaxKonto, 40);
  EXPECT_EQ(k->KontoDefs.SecondLimit, 40);
  EXPECT_EQ(k->KontoDefs.ThirdLimit, 20);

  EXPECT_EQ(k->AutoZutrV1, 100);
  EXPECT_EQ(k->AutoZutrB1, 199);
  // The $ and 0x hex forms both parse, and a range whose bounds are equal, as 7 to 7, is kept.
  EXPECT_EQ(k->AutoZutrV2, 0x200);
  EXPECT_EQ(k->AutoZutrB2, 0x2FF);
  EXPECT_EQ(k->AutoZutrV3, 7);
  EXPECT_EQ(k->AutoZutrB3, 7);
  // PollIntv is given in seconds.
  EXPECT_DOUBLE_EQ(k->PollIntv, 30 * kSec);
  EXPECT_TRUE(k->ServerAutostart);
  EXPECT_EQ(k->Display, 2);

  // A Ports entry wins; any other port n maps to /dev/ttyS(n-1), so 1 gives ttyS0 and 12 gives
  // ttyS11, while port 0 gives an empty string.
  EXPECT_EQ(k->DeviceForPort(3), "/dev/ttyUSB0");
  EXPECT_EQ(k->DeviceForPort(1), "/dev/ttyS0");
  EXPECT_EQ(k->DeviceForPort(12), "/dev/ttyS11");
  EXPECT_EQ(k->DeviceForPort(0), "");

  // Nothing needed correcting: the file is untouched, comment included.
  EXPECT_EQ(ReadFile(Data("TEMPORIX.INI")), before);
  // No write-back took place, so no backup exists.
  EXPECT_FALSE(Exists(Data("TEMPORIX.BAK")));
}

TEST_F(KonfigTermTest, MissingKeysTakeTheirDefaults) {
  WriteTemporix("[Installation]\r\nAuswOffset=0\r\n");
  auto k = Load();
  // -1 marks LOCAL.INI as absent at load.
  EXPECT_DOUBLE_EQ(k->LocalFileTime, -1);
  EXPECT_EQ(k->StationNo, 0);  // no station defined
  EXPECT_EQ(k->Station, nullptr);
  EXPECT_EQ(k->StationDir, "");
  // DataDir is set once TEMPORIX.INI loads, even with no station.
  EXPECT_EQ(k->DataDir, DataDir());

  // The values below are the defaults taken when neither file names them; times are day fractions,
  // so PollIntv defaults to 10 s and DCF77Start to 55 minutes.
  EXPECT_EQ(k->DataPath, "");
  EXPECT_EQ(k->NetStationNumber, 0);
  EXPECT_TRUE(k->DCF77AtStart);
  EXPECT_FALSE(k->DCF77Active);
  EXPECT_DOUBLE_EQ(k->DCF77Start, 55 * kMin);
  EXPECT_DOUBLE_EQ(k->DCF77Time, 60 * kMin);
  EXPECT_EQ(k->DCFComPort, 1);
  EXPECT_FALSE(k->ServerAutostart);
  EXPECT_EQ(k->ServerAutostartTime, 10);
  EXPECT_FALSE(k->ServerMinTaskbar);
  EXPECT_FALSE(k->ServerTermInitAll);
  EXPECT_TRUE(k->ServerTermInitStart);
  EXPECT_DOUBLE_EQ(k->PollIntv, 10 * kSec);
  EXPECT_DOUBLE_EQ(k->SyncStart, 55 * kMin);
  EXPECT_DOUBLE_EQ(k->SyncTime, 60 * kMin);
  EXPECT_TRUE(k->SyncAtStart);
  EXPECT_TRUE(k->TermTimeWarn);
  EXPECT_FALSE(k->TermDebug);
  EXPECT_FALSE(k->TermKommGeh);
  EXPECT_FALSE(k->TermTurbo);
  EXPECT_DOUBLE_EQ(k->MaxTermTimeDiff, 45 * kMin);
  EXPECT_FALSE(k->BrokerAutostart);
  EXPECT_EQ(k->BrokerAutostartTime, 10);
  EXPECT_FALSE(k->BrokerMinTaskbar);
  EXPECT_FALSE(k->ManInfo);
  EXPECT_FALSE(k->BezAbw1 || k->BezAbw2 || k->BezAbw3);
  EXPECT_EQ(k->AutoZutrV1 | k->AutoZutrV2 | k->AutoZutrV3, 0);
  EXPECT_EQ(k->AutoZutrB1 | k->AutoZutrB2 | k->AutoZutrB3, 0);
  EXPECT_EQ(k->MinAuswNr, 0);
  // MaxAuswNr defaults to the largest int32.
  EXPECT_EQ(k->MaxAuswNr, 2147483647);
  EXPECT_EQ(k->Display, 1);

  EXPECT_EQ(k->AuswOffset, 0);
  // With no keys, both years default to the clock's year, 2030.
  EXPECT_EQ(k->VerwJahreMin, 2030);
  EXPECT_EQ(k->VerwJahreMax, 2030);
  EXPECT_EQ(k->DoppelBuch, 2);
  EXPECT_EQ(k->AufOffset, 0);
  EXPECT_TRUE(k->ASCIIFormat);
  EXPECT_DOUBLE_EQ(k->BuchStart, 0);
  EXPECT_DOUBLE_EQ(k->BuchIntv, 5 * kMin);
  EXPECT_DOUBLE_EQ(k->RuheStart, 0);
  EXPECT_DOUBLE_EQ(k->RuheIntv, 0);
  EXPECT_DOUBLE_EQ(k->UpdIntv, 30 * kMin);
  EXPECT_EQ(k->ZutTage, 360);
  EXPECT_TRUE(k->BuchMsg);
  // -1 is the Watchdog default; the next test shows how 0 to 14 are raised.
  EXPECT_EQ(k->Watchdog, -1);
  // Fixed account 0 is named even without a KontoDefs section.
  EXPECT_EQ(k->KontoDefs.Konto(0).Name, "Gleitzeit");
}

TEST_F(KonfigTermTest, LocalRulesForWatchdogBadgeRangeAndDcfTime) {
  // Watchdog values 0 to 14 become 15, and negatives stay, while a non-number falls back to -1. A
  // badge range whose minimum is not below its maximum is dropped for 0 and the largest int32, but
  // a lone negative minimum stays. DCF77Time 0 becomes 60 minutes.
  struct Case {
    const char* local;
    const char* installation;
    int32_t watchdog, min_ausw, max_ausw;
    double dcf_time;
  } cases[] = {
      {"", "Watchdog=0", 15, 0, 2147483647, 60},
      {"", "Watchdog=14", 15, 0, 2147483647, 60},
      {"", "Watchdog=15", 15, 0, 2147483647, 60},
      {"", "Watchdog=-1", -1, 0, 2147483647, 60},
      {"", "Watchdog=-20", -20, 0, 2147483647, 60},
      {"", "Watchdog=junk", -1, 0, 2147483647, 60},
      {"MinAuswNr=500\r\nMaxAuswNr=100", "", -1, 0, 2147483647, 60},
      {"MinAuswNr=7\r\nMaxAuswNr=7", "", -1, 0, 2147483647, 60},
      {"MinAuswNr=7\r\nMaxAuswNr=8", "", -1, 7, 8, 60},
      {"MinAuswNr=-5", "", -1, -5, 2147483647, 60},
      {"DCF77Time=0", "", -1, 0, 2147483647, 60},
      {"DCF77Time=30", "", -1, 0, 2147483647, 30},
  };
  for (const auto& c : cases) {
    // Both files are rewritten on each pass, so every Load sees only that case's keys.
    WriteLocal(std::string("[Installation]\r\n") + c.local + "\r\n");
    WriteTemporix(std::string("[Installation]\r\nAuswOffset=1\r\n") + c.installation + "\r\n");
    auto k = Load();
    EXPECT_EQ(k->Watchdog, c.watchdog) << c.local << c.installation;
    EXPECT_EQ(k->MinAuswNr, c.min_ausw) << c.local << c.installation;
    EXPECT_EQ(k->MaxAuswNr, c.max_ausw) << c.local << c.installation;
    EXPECT_DOUBLE_EQ(k->DCF77Time, c.dcf_time * kMin) << c.local << c.installation;
  }
}

TEST_F(KonfigTermTest, FirstArgumentChoosesTheStation) {
  WriteLocal("[Installation]\r\nStationNumber=5\r\nDCF77Time=20\r\nDCF77Active=1\r\n");
  WriteTemporix("[Installation]\r\nAuswOffset=1\r\n[Stations]\r\n"
                "Station_2=1,,0:01,Two\r\nStation_5=1,,0:01,Five\r\nStation_7=1,,0:01,Seven\r\n");
  // An argument starting S:, in either case, picks the station and skips the DCF keys in
  // LOCAL.INI, and text after a second colon is ignored. Only the first argument counts. A
  // missing, non-numeric or unknown number falls to the first listed station, 2. Any other first
  // argument leaves LOCAL.INI's station 5 and its DCF keys in force.
  struct Case {
    std::vector<std::string> args;
    int32_t station;
    bool dcf_read;
  } cases[] = {
      {{}, 5, true},
      {{"S:7"}, 7, false},
      {{"s:7"}, 7, false},
      {{"S:7:extra"}, 7, false},
      {{"S:7", "-DEBUG"}, 7, false},
      {{"-DEBUG", "S:7"}, 5, true},
      {{"S:"}, 2, false},
      {{"S:ab"}, 2, false},
      {{"S:9"}, 2, false},
      {{"X:7"}, 5, true},
  };
  for (const auto& c : cases) {
    std::string first = c.args.empty() ? "(none)" : c.args[0];
    auto k = Load(c.args);
    EXPECT_EQ(k->StationNo, c.station) << first;
    // ASSERT ends the test here, since the next line dereferences Station.
    ASSERT_NE(k->Station, nullptr) << first;
    EXPECT_EQ(k->Station->Number, c.station) << first;
    EXPECT_EQ(k->DCF77Active, c.dcf_read) << first;
    // Not read: the rule still turns 0 into 60 minutes.
    EXPECT_DOUBLE_EQ(k->DCF77Time, (c.dcf_read ? 20 : 60) * kMin) << first;
  }
}

TEST_F(KonfigTermTest, ManagedYearsAreCorrectedAndWrittenBack) {
  // The clock is set to the first of the month in 2030. A VerwJahreMin above the current year
  // drops to it, and a VerwJahreMax below it rises to it, while one beyond next year falls to next
  // year. From October, as the October and December cases show against September, a maximum equal
  // to the current year moves on. Corrections are written back, but defaults alone are not, unless
  // October raises them.
  struct Case {
    int month;
    const char* years;  // keys in section Installation
    int32_t want_min, want_max;
    bool written;
  } cases[] = {
      {5, "VerwJahreMin=2031\r\nVerwJahreMax=2030", 2030, 2030, true},
      {5, "VerwJahreMin=2025\r\nVerwJahreMax=2028", 2025, 2030, true},
      {5, "VerwJahreMin=2025\r\nVerwJahreMax=2033", 2025, 2031, true},
      {5, "VerwJahreMin=2025\r\nVerwJahreMax=2030", 2025, 2030, false},
      {5, "", 2030, 2030, false},
      {9, "VerwJahreMin=2025\r\nVerwJahreMax=2030", 2025, 2030, false},
      {10, "VerwJahreMin=2025\r\nVerwJahreMax=2030", 2025, 2031, true},
      {12, "VerwJahreMin=2025\r\nVerwJahreMax=2031", 2025, 2031, false},
      {10, "", 2030, 2031, true},
  };
  for (const auto& c : cases) {
    clock_.SetNow(At(2030, c.month, 1));
    const std::string text = std::string("; comment\r\n[Installation]\r\nAuswOffset=1\r\n") +
                             c.years + "\r\n[Stations]\r\nStation_1=1,,0:01,One\r\n";
    WriteTemporix(text);
    auto k = Load();
    const std::string label = std::to_string(c.month) + ": " + c.years;
    EXPECT_EQ(k->VerwJahreMin, c.want_min) << label;
    EXPECT_EQ(k->VerwJahreMax, c.want_max) << label;
    std::string now_text = ReadFile(Data("TEMPORIX.INI"));
    if (!c.written) {
      EXPECT_EQ(now_text, text) << label;
      continue;
    }
    int code = 0;
    // The rewritten file is parsed rather than compared, since the write-back keeps the Stations
    // section but drops the comment line.
    TMemIniFile written = TMemIniFile::Load(Data("TEMPORIX.INI"), &code);
    EXPECT_EQ(written.ReadInteger("Installation", "VerwJahreMin", 0), c.want_min) << label;
    EXPECT_EQ(written.ReadInteger("Installation", "VerwJahreMax", 0), c.want_max) << label;
    EXPECT_EQ(written.ReadString("Stations", "Station_1", ""), "1,,0:01,One") << label;
    EXPECT_EQ(now_text.find("comment"), std::string::npos) << label;
  }
}

TEST_F(KonfigTermTest, CorrectionRewriteIsReportedOnceThenStable) {
  clock_.SetNow(At(2023, 11, 14));  // November: VerwJahreMax is moved on
  const int32_t year = 2023;
  // A VerwJahreMax equal to the current year is moved on in November, so the first load rewrites
  // the file.
  WriteTemporix("[Installation]\r\nAuswOffset=1\r\nVerwJahreMax=" + std::to_string(year) + "\r\n");
  // The rewrite happens now (real time); the fake clock follows it.
  auto first = Load();
  // The load's own rewrite gives the file a time that differs from the IniFileTime it recorded, so
  // the object later sees its own write as a change.
  const TDateTime written = FileTimeOf(Data("TEMPORIX.INI"), false);
  ASSERT_NE(written, first->IniFileTime);
  clock_.SetNow(written + 2 * kSec);
  // At 2 s after the write the change is too fresh to report; at 6 s it is reported.
  EXPECT_FALSE(first->SettingsChanged());
  clock_.SetNow(written + 6 * kSec);
  EXPECT_TRUE(first->SettingsChanged());

  clock_.SetNow(At(2023, 11, 14));
  // A second load finds 2024 already in place, so nothing is rewritten, the file time stays, and
  // SettingsChanged stays false even 60 s later.
  auto second = Load();
  EXPECT_EQ(second->VerwJahreMax, year + 1);
  EXPECT_DOUBLE_EQ(FileTimeOf(Data("TEMPORIX.INI"), false), written);
  clock_.SetNow(written + 60 * kSec);
  EXPECT_FALSE(second->SettingsChanged());
}

TEST_F(KonfigTermTest, DeliveredSettingsAreTakenOver) {
  WriteTemporix("[Installation]\r\nAuswOffset=1\r\n");
  // A stale backup, which the take-over replaces.
  WriteFile(Data("TEMPORIX.BAK"), "older");
  WriteFile(Data("TEMPORIX.NEU"), "[Installation]\r\nAuswOffset=2\r\n");
  // By the clock, the delivery is 50 s old, so it counts as settled and is taken over at once.
  SetFileTime(Data("TEMPORIX.NEU"), kT0 + 50);
  clock_.SetNow(Unix(kT0 + 100));
  auto k = Load();
  EXPECT_EQ(k->AuswOffset, 2);
  // IniFileTime becomes the delivery's own file time, so SettingsChanged afterwards finds nothing
  // new.
  EXPECT_DOUBLE_EQ(k->IniFileTime, Unix(kT0 + 50));
  EXPECT_FALSE(Exists(Data("TEMPORIX.NEU")));
  EXPECT_FALSE(Exists(Data("TEMPORIX.SNE")));
  // The replaced settings become the new backup.
  EXPECT_EQ(ReadFile(Data("TEMPORIX.BAK")), "[Installation]\r\nAuswOffset=1\r\n");
  EXPECT_FALSE(k->SettingsChanged());
}

TEST_F(KonfigTermTest, HandOverCutShortIsCompletedAndNeverBlocksADelivery) {
  const std::string v1 = "[Installation]\r\nAuswOffset=1\r\n";
  const std::string v2 = "[Installation]\r\nAuswOffset=2\r\n";
  const std::string v3 = "[Installation]\r\nAuswOffset=3\r\n";
  // TEMPORIX.SNE is an unfinished hand-over. Whether the old settings are still in place or
  // already moved to TEMPORIX.BAK, SNE becomes the settings and v1 the backup. With a delivery
  // also waiting, SNE is finished first and the delivery then replaces it, so v3 ends in the
  // backup and v2 is loaded.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // name, content
    int32_t offset;   // loaded AuswOffset
    std::string bak;  // TEMPORIX.BAK afterwards
  } cases[] = {
      {"cut short before the settings were moved", {{"TEMPORIX.INI", v1}, {"TEMPORIX.SNE", v3}}, 3, v1},
      {"cut short after the settings were moved", {{"TEMPORIX.BAK", v1}, {"TEMPORIX.SNE", v3}}, 3, v1},
      {"with a delivery waiting",
       {{"TEMPORIX.INI", v1}, {"TEMPORIX.SNE", v3}, {"TEMPORIX.NEU", v2}}, 2, v3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the files of the previous case, so each starts from its own set alone.
    for (const char* name : {"TEMPORIX.INI", "TEMPORIX.SNE", "TEMPORIX.NEU", "TEMPORIX.BAK"})
      ::unlink(Data(name).c_str());
    // Each file is 10 s newer than the one before, and all are at least 70 s old at the clock's
    // kT0 + 100.
    long long t = kT0;
    for (const auto& [name, text] : c.files) {
      WriteFile(Data(name), text);
      SetFileTime(Data(name), t += 10);
    }
    clock_.SetNow(Unix(kT0 + 100));
    auto k = Load();
    EXPECT_EQ(k->AuswOffset, c.offset);
    EXPECT_EQ(ReadFile(Data("TEMPORIX.BAK")), c.bak);
    EXPECT_FALSE(Exists(Data("TEMPORIX.SNE")));
    EXPECT_FALSE(Exists(Data("TEMPORIX.NEU")));
    EXPECT_FALSE(k->SettingsChanged());
  }
}

TEST_F(KonfigTermTest, DeliveryThatCannotBeMovedIsReportedAgainOnlyOnceItChanges) {
  WriteTemporix("[Installation]\r\nAuswOffset=1\r\n");
  WriteFile(Data("TEMPORIX.NEU"), "[Installation]\r\nAuswOffset=2\r\n");
  SetFileTime(Data("TEMPORIX.NEU"), kT0 + 50);
  clock_.SetNow(Unix(kT0 + 100));
#ifdef _WIN32
  // The delivering program still has it open: Windows refuses to rename it.
  testing_support::ExclusiveHold holder(Data("TEMPORIX.NEU"));
  ASSERT_TRUE(holder.Held());
  auto k = Load();
  holder.Release();
#else
  // With the data directory read-only, the delivery cannot be renamed; write access returns right
  // after the load.
  ASSERT_EQ(::chmod(DataDir().c_str(), 0555), 0);
  auto k = Load();
  ASSERT_EQ(::chmod(DataDir().c_str(), 0755), 0);
#endif
  // The load still succeeds with the old settings and leaves the delivery in place.
  EXPECT_EQ(k->AuswOffset, 1);
  EXPECT_TRUE(Exists(Data("TEMPORIX.NEU")));
  EXPECT_FALSE(k->SettingsChanged());  // the rebuild it caused would find it again
  // Only a new file time on the delivery makes it reported again.
  SetFileTime(Data("TEMPORIX.NEU"), kT0 + 60);
  EXPECT_TRUE(k->SettingsChanged());
}

// Whatever step of the write-back or of a delivery's take-over fails,
// TEMPORIX.INI is there afterwards, whole: the old file or the new one.
TEST_F(KonfigTermTest, TemporixIniIsNeverLostUnderFaults) {
  using platform::FileCall;
  // The old settings want their years corrected, unless a delivery comes.
  const std::string old_years = "[Installation]\r\nAuswOffset=1\r\nVerwJahreMax=2028\r\n";
  // old_years needs its maximum raised to 2030 in May 2030, so those cases go through the
  // write-back; old_settled needs nothing, so in its cases only the delivery writes.
  const std::string old_settled = "[Installation]\r\nAuswOffset=1\r\nVerwJahreMax=2030\r\n";
  const std::string delivered = "[Installation]\r\nAuswOffset=2\r\nVerwJahreMax=2030\r\n";
  struct Case {
    const char* what;
    bool delivery;  // else the corrected years are written back
    // The write-back goes through the scratch file TEMPORIX.$$$, so its cases fault that file's
    // create, write, sync or final rename. The delivery cases fault the delete of the old backup
    // and the renames of TEMPORIX.INI and TEMPORIX.SNE.
    platform::FaultyFiles::Rule rule;
  } cases[] = {
      {"scratch file not created", false, {FileCall::kCreate, "$$$", platform::kErrDiskFull}},
      {"disk full", false, {FileCall::kWrite, "$$$", platform::kErrDiskFull}},
      {"short write", false, {FileCall::kWrite, "$$$", platform::kErrDiskFull, 1, 20}},
      {"sync fails", false, {FileCall::kSync, "$$$", platform::kErrIoDevice}},
      {"replace fails", false, {FileCall::kRename, "$$$", platform::kErrAccessDenied}},
      {"old backup not deleted", true, {FileCall::kDelete, "TEMPORIX.BAK", platform::kErrIoDevice}},
      {"settings not moved to backup", true,
       {FileCall::kRename, "TEMPORIX.INI", platform::kErrIoDevice}},
      {"delivery not moved in", true, {FileCall::kRename, "TEMPORIX.SNE", platform::kErrIoDevice}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name : {"TEMPORIX.NEU", "TEMPORIX.SNE", "TEMPORIX.BAK", "TEMPORIX.$$$"}) {
      std::remove(Data(name).c_str());
    }
    const std::string old_text = c.delivery ? old_settled : old_years;
    WriteTemporix(old_text);
    // An existing backup makes the take-over delete it first, the step one case faults.
    WriteFile(Data("TEMPORIX.BAK"), "older");
    if (c.delivery) WriteFile(Data("TEMPORIX.NEU"), delivered);
    platform::FaultyFiles faults;
    faults.Add(c.rule);
    std::string error;
    {
      // Faults apply only inside this scope, so the checks below read the files unhindered.
      platform::ScopedFileFaults injected(faults);
      Load({}, &error);
    }
    // Exactly one injected failure shows the rule hit a step the load really took.
    EXPECT_EQ(faults.Failed(), 1);
    ASSERT_TRUE(Exists(Data("TEMPORIX.INI")));
    const std::string now = ReadFile(Data("TEMPORIX.INI"));
    if (c.delivery) {
      // A failed take-over may leave either version, but always a whole one.
      EXPECT_TRUE(now == old_text || now == delivered) << now;
    } else {
      EXPECT_NE(error, "");  // the write-back failed: so does the load
      // The failed write-back leaves the old text and no scratch file behind.
      EXPECT_EQ(now, old_text);
      EXPECT_FALSE(Exists(Data("TEMPORIX.$$$")));
    }
  }
}

// A clock whose sleep lets a writer go on, as a delivery still being written.
class WriterClock final : public platform::Clock {
 public:
  // Now and Ticks pass through to the FakeClock; Sleep first runs on_sleep, then advances the fake
  // time.
  explicit WriterClock(double now) : fake_(now) {}
  double Now() const override { return fake_.Now(); }
  uint32_t Ticks() const override { return fake_.Ticks(); }
  void Sleep(uint32_t ms) override {
    if (on_sleep) on_sleep();
    fake_.Sleep(ms);
  }
  // Empty means a plain sleep; the second case uses it to finish the delivery while the load
  // waits.
  std::function<void()> on_sleep;

 private:
  platform::FakeClock fake_;
};

TEST_F(KonfigTermTest, FreshDeliveryIsTakenOverOnlyWhenItStaysUnchanged) {
  // The delivery's file time is 0.2 s before now, so the load waits and checks it again. If it is
  // unchanged, it is taken over (offset 2). If it is rewritten during the wait, it is left for
  // later and the old offset 1 stays.
  struct Case {
    const char* what;
    std::string first;  // what is there at the start
    bool written_on;    // completed while the load watches it
    int32_t offset;
  } cases[] = {{"stays unchanged", "[Installation]\r\nAuswOffset=2\r\n", false, 2},
               {"written on", "[Installation]\r\n", true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteTemporix("[Installation]\r\nAuswOffset=1\r\n");
    WriteFile(Data("TEMPORIX.NEU"), c.first);
    SetFileTime(Data("TEMPORIX.NEU"), kT0 + 100);
    WriterClock clock(Unix(kT0 + 100) + 0.2 * kSec);  // written just now
    if (c.written_on) {
      clock.on_sleep = [&] { WriteFile(Data("TEMPORIX.NEU"), "[Installation]\r\nAuswOffset=2\r\n"); };
    }
    // Uses the WriterClock above, not the fixture's clock.
    TKonfigTerm k(clock, ProgramDir(), {});
    k.Load();
    EXPECT_EQ(k.AuswOffset, c.offset);
    // One left behind is still reported: the control thread takes it over.
    EXPECT_EQ(Exists(Data("TEMPORIX.NEU")), c.written_on);
    EXPECT_EQ(k.SettingsChanged(), c.written_on);
    ::unlink(Data("TEMPORIX.NEU").c_str());
  }
}

TEST_F(KonfigTermTest, SettingsChangedWaitsForSettledFiles) {
  // A delivery is reported at once unless its time equals the loaded settings' time; older and
  // newer both count. Changes to TEMPORIX.INI and LOCAL.INI at 3 s from now, before or after, are
  // not yet reported. Those 6 s in the past or 10 s in the future are reported.
  struct Case {
    const char* what;
    const char* file;            // the file to touch after the load (empty: none)
    long long file_time;         // its new time, relative to kT0
    long long now;               // "now", relative to kT0
    bool want;
  } cases[] = {
      {"nothing changed", "", 0, 100, false},
      {"delivery with the loaded time", "TEMPORIX.NEU", 0, 100, false},
      {"delivery just now", "TEMPORIX.NEU", 100, 100, true},
      {"delivery older than the settings", "TEMPORIX.NEU", -100, 100, true},
      {"settings changed 3 s ago", "TEMPORIX.INI", 97, 100, false},
      {"settings changed 6 s ago", "TEMPORIX.INI", 94, 100, true},
      {"settings 10 s in the future", "TEMPORIX.INI", 110, 100, true},
      {"settings 3 s in the future", "TEMPORIX.INI", 103, 100, false},
      {"local changed 3 s ago", "LOCAL.INI", 97, 100, false},
      {"local changed 6 s ago", "LOCAL.INI", 94, 100, true},
  };
  for (const auto& c : cases) {
    // Both files are reset and the delivery removed on each pass, so no case leaks into the next.
    WriteTemporix("[Installation]\r\nAuswOffset=1\r\n");
    WriteLocal("[Installation]\r\n");
    clock_.SetNow(Unix(kT0));
    auto k = Load();
    std::string file = c.file;
    if (!file.empty()) {
      std::string path = file == "LOCAL.INI" ? Local() : Data(file);
      WriteFile(path, "[Installation]\r\nAuswOffset=1\r\n");
      SetFileTime(path, kT0 + c.file_time);
    }
    clock_.SetNow(Unix(kT0 + c.now));
    EXPECT_EQ(k->SettingsChanged(), c.want) << c.what;
    ::unlink(Data("TEMPORIX.NEU").c_str());
  }
}

TEST_F(KonfigTermTest, SettingsChangedIgnoresMissingFilesAndNoticesNewOnes) {
  WriteTemporix("[Installation]\r\nAuswOffset=1\r\n");
  clock_.SetNow(Unix(kT0));
  auto k = Load();
  // Loaded with no LOCAL.INI; one that appears later is held to the same settle rule.
  EXPECT_DOUBLE_EQ(k->LocalFileTime, -1);
  WriteLocal("[Installation]\r\n");
  SetFileTime(Local(), kT0 + 10);
  clock_.SetNow(Unix(kT0 + 13));
  EXPECT_FALSE(k->SettingsChanged());
  clock_.SetNow(Unix(kT0 + 16));
  EXPECT_TRUE(k->SettingsChanged());

  // Files that vanish after the load are not a change.
  ASSERT_EQ(::unlink(Local().c_str()), 0);
  ASSERT_EQ(::unlink(Data("TEMPORIX.INI").c_str()), 0);
  EXPECT_FALSE(k->SettingsChanged());

  // Unreadable directories answer false, without raising.
  WriteLocal("[Installation]\r\n");
  SetFileTime(Local(), kT0 + 10);
  // With the program folder unreadable, LOCAL.INI cannot be checked, and the call returns false
  // instead of throwing.
  ASSERT_EQ(::chmod(ProgramDir().c_str(), 0), 0);
  EXPECT_FALSE(k->SettingsChanged());
  ASSERT_EQ(::chmod(ProgramDir().c_str(), 0755), 0);
}

TEST_F(KonfigTermTest, LoadFailures) {
  std::string error;
  // No TEMPORIX.INI.
  auto missing = Load({}, &error);
  // A load without TEMPORIX.INI fails and leaves DataDir empty and IniFileTime at -1.
  EXPECT_EQ(error, "Fehler beim Lesen der Grundeinstellung");
  EXPECT_TRUE(missing->SettingsError);
  EXPECT_EQ(missing->DataDir, "");
  EXPECT_DOUBLE_EQ(missing->IniFileTime, -1);
  EXPECT_EQ(missing->Station, nullptr);

  // AuswOffset missing, or carrying the value that marks it as missing.
  for (const char* text : {"[Installation]\r\nAuswOffset=x\r\n", "[Other]\r\nAuswOffset=1\r\n",
                           "[Installation]\r\nAuswOffset=123456789\r\n", "\x01\x02garbage\xFF"}) {
    // Each text fails: no number, the wrong section, the value 123456789, and bytes that are not
    // INI text; AuswOffset stays -1 and DataDir empty.
    WriteTemporix(text);
    auto k = Load({}, &error);
    EXPECT_EQ(error, "Fehler beim Lesen der Grundeinstellung") << text;
    EXPECT_EQ(k->AuswOffset, -1) << text;
    EXPECT_EQ(k->DataDir, "") << text;
  }

  // A port that is no number: stations before it are kept, no station is chosen.
  WriteTemporix("[Installation]\r\nAuswOffset=1\r\n[Stations]\r\n"
                "Station_1=1,,0:01,One\r\nStation_2=1,,0:01,Two\r\n"
                "[Terminals_2]\r\nTerminal0=MCR,com3\r\n");
  // The error quotes the offending port text; station 2 fails on its terminals, so the list keeps
  // station 1 alone.
  auto bad_port = Load({}, &error);
  EXPECT_EQ(error, "'com3' ist kein g\xFCltiger Integerwert");
  EXPECT_TRUE(bad_port->SettingsError);
  EXPECT_EQ(bad_port->Stations.Count(), 1);
  EXPECT_EQ(bad_port->Station, nullptr);
  EXPECT_EQ(bad_port->StationDir, "");

  // A correction that cannot be written back.
  WriteTemporix("[Installation]\r\nAuswOffset=1\r\nVerwJahreMax=2000\r\n");
  // VerwJahreMax 2000 must be raised, but the file is read-only, so the write-back fails, and the
  // load with it.
  ASSERT_EQ(::chmod(Data("TEMPORIX.INI").c_str(), 0444), 0);
  auto read_only = Load({}, &error);
  // rfind at position 0 checks that the message starts with the text.
  EXPECT_EQ(error.rfind("Dateizugriff verweigert", 0), 0u) << error;
  EXPECT_TRUE(read_only->SettingsError);
  // The file still holds the uncorrected value.
  EXPECT_NE(ReadFile(Data("TEMPORIX.INI")).find("VerwJahreMax=2000"), std::string::npos);

  // The settings file cannot be read.
  ASSERT_EQ(::chmod(Data("TEMPORIX.INI").c_str(), 0), 0);
  Load({}, &error);
  EXPECT_EQ(error.rfind("Dateizugriff verweigert", 0), 0u) << error;
  ASSERT_EQ(::chmod(Data("TEMPORIX.INI").c_str(), 0644), 0);

  // The data directory cannot be searched: the file time fails.
  ASSERT_EQ(::chmod(DataDir().c_str(), 0), 0);
  TKonfigTerm k(clock_, ProgramDir(), {});
  try {
    k.Load();
    ADD_FAILURE() << "no error";
  } catch (const EInOutError& e) {
    // With the data directory unsearchable, even the file time cannot be read; the exception is an
    // EInOutError with code 5 whose message names the directory.
    EXPECT_EQ(e.ErrorCode, 5);
    EXPECT_EQ(e.Message(), "Dateizugriff verweigert (Dateizugriff verweigert " + DataDir() + ")");
  }
  // The failed load leaves IniFileTime at -1 and flags SettingsError.
  EXPECT_DOUBLE_EQ(k.IniFileTime, -1);
  EXPECT_TRUE(k.SettingsError);
  ASSERT_EQ(::chmod(DataDir().c_str(), 0755), 0);
}

// A folder name that is not ASCII: file names are UTF-8 on disk, the messages
// Windows-1252 until they reach a person, where they are converted once.
TEST(KonfigTermPaths, MessagesShowNonAsciiFoldersOnce) {
  TempDir root;
  const std::string office = root / "B\xC3\xBCro/";  // "Büro" as the file system names it
  const std::string data = office + "DATAMCR/";
  ASSERT_EQ(::mkdir(office.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((office + "BIN").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(data.c_str(), 0755), 0);
  WriteFile(data + "TEMPORIX.INI", "[Installation]\r\nAuswOffset=1\r\n");
  platform::FakeClock clock;
  // Each case locks one path and expects the message to name the settings file or the data
  // directory, followed by ")".
  struct Case {
    const char* what;
    const char* locked;  // made unreadable
    std::string shown;   // the folder as a person reads it, in UTF-8
  } cases[] = {
      {"settings unreadable", "DATAMCR/TEMPORIX.INI", data + "TEMPORIX.INI)"},
      {"data directory unsearchable", "DATAMCR", data + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string locked = office + c.locked;
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    TKonfigTerm k(clock, office + "BIN/", {});
    std::string shown;
    try {
      k.Load();
    } catch (const Exception& e) {
      // The message is converted from Windows-1252 once here, so finding the UTF-8 folder name
      // shows the message carried it in Windows-1252 form.
      shown = Cp1252ToUtf8(e.Message());
    }
    // Permissions return before the next case, which needs this path readable or searchable.
    ASSERT_EQ(::chmod(locked.c_str(), 0755), 0);
    EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
  }
}

TEST_F(KonfigTermTest, UnreadableLocalIniIsNoFault) {
  WriteLocal("[Installation]\r\nStationNumber=2\r\nDisplay=5\r\n");
  ASSERT_EQ(::chmod(Local().c_str(), 0), 0);
  WriteTemporix("[Installation]\r\nAuswOffset=1\r\n[Stations]\r\n"
                "Station_1=1,,0:01,One\r\nStation_2=1,,0:01,Two\r\n");
  auto k = Load();
  // The unreadable file's keys are not applied, so Display keeps its default.
  EXPECT_EQ(k->Display, 1);
  EXPECT_EQ(k->StationNo, 1);  // StationNumber default 1
  // Its file time is still taken, since reading a file's time needs no read permission on it.
  EXPECT_DOUBLE_EQ(k->LocalFileTime, Unix(kT0));
}

TEST(DataDirectory, IsBesideTheProgramFolder) {
  // DataDirFor takes the parent of the program folder, with or without a trailing '/', and appends
  // DATAMCR/; the root is its own parent.
  struct Case {
    const char* program_dir;
    const char* want;
  } cases[] = {
      {"/opt/ta/bin/", "/opt/ta/DATAMCR/"},
      {"/opt/ta/bin", "/opt/ta/DATAMCR/"},
      {"/bin/", "/DATAMCR/"},
      {"/", "/DATAMCR/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DataDirFor(c.program_dir), c.want) << c.program_dir;
  }

  // An empty argument resolves to the running program's own folder, absolute and ending in '/'.
  std::string own = ResolveProgramDir("");
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(own.front(), '/');
  EXPECT_EQ(own.back(), '/');
  // A relative path is made absolute with its ".." removed, so a/b/../c ends in /a/c/.
  std::string relative = ResolveProgramDir("a/b/../c");
  EXPECT_EQ(relative.front(), '/');
  EXPECT_EQ(relative.substr(relative.size() - 5), "/a/c/");
  EXPECT_EQ(ResolveProgramDir("/x/y/"), "/x/y/");
}

TEST(DataDirectory, IsCreatedWithItsParents) {
  TempDir root;
  platform::FakeClock clock(At(2030, 5, 15));
  // No TEMPORIX.INI exists, so Load throws, yet A/B/DATAMCR has been created along with its
  // parents, and ProgramDir gains a trailing '/'.
  TKonfigTerm k(clock, root / "A/B/BIN", {});
  EXPECT_THROW(k.Load(), Exception);
  EXPECT_TRUE(PathExists(root / "A/B/DATAMCR", false));
  EXPECT_EQ(k.ProgramDir(), root / "A/B/BIN/");
}

TEST(KonfigTermInstance, IsCreatedAndFreedByItsOwner) {
  platform::FakeClock clock(At(2030, 5, 15));
  // The global instance, built without calling Load, holds no station, no error and an empty list,
  // although its folder does not exist; reset frees it.
  KonfigTerm = std::make_unique<TKonfigTerm>(clock, "/nonexistent/BIN/", std::vector<std::string>{});
  EXPECT_EQ(KonfigTerm->StationNo, 0);
  EXPECT_FALSE(KonfigTerm->SettingsError);
  EXPECT_EQ(KonfigTerm->Stations.Count(), 0);
  KonfigTerm.reset();
}

}  // namespace
