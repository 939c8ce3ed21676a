/*
 * Runs the card-reader server of one station. Start builds the configuration, log, master data,
 * access-plan files, booking writer, serial ports and reader handler in that order and routes the
 * handler's events to this object's methods, catching failures into ErrorText_. The handler's
 * threads then call CardRead for every badge read, which books it and, for access readers, decides
 * through CheckAccess, and ReaderStateChanged, which keeps FaultCount_ for Status and
 * GetStateText. NewSettings and NewStamm react to delivered files. Stop releases the handler
 * first, so no event reaches an object that is gone.
 */
#include "core/CKorTerm.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>

#include "common/UCodePage.h"
#include "common/UErrors.h"
#include "common/UHelpers.h"
#include "common/UTexts.h"
#include "config/CKonfigTerm.h"
#include "platform/File.h"
#include "platform/ServiceNotify.h"
#include "terminal/USerial.h"

std::unique_ptr<TLogFile> LogFile;

bool HasDebugSwitch(const std::vector<std::string>& args) {
  // Only the first two arguments are examined, without regard to case: "-debug" as third argument
  // does not count.
  for (size_t i = 0; i < args.size() && i < 2; ++i) {
    std::string arg = args[i];
    for (char& c : arg) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (arg == "-DEBUG") return true;
  }
  return false;
}

namespace {

constexpr char kStamm[] = "STAMM";
constexpr char kStammNeu[] = "STAMM.NEU";
constexpr char kStammSne[] = "STAMM.SNE";
constexpr char kStammSta[] = "STAMM.STA";

constexpr int32_t kBaud = 9600;
constexpr int32_t kLogMax = 5 * 1024 * 1024;
constexpr int32_t kLogKeep = 3 * 1024 * 1024;
constexpr uint32_t kReaderOption = 2;  // bit of Options: this terminal gets a reader
constexpr int32_t kPositiveNumber = 2;
constexpr char kStartFailedHead[] = "Fehler beim Starten des Temporix 32 - MCR-Server:\r\n";
constexpr char kNoStation[] = "Keine Station definiert";
constexpr char kAllReadersOk[] = "Alle Terminals OK";

// printf-style formatting of the system's texts (some of them live in UTexts.h).
std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // The first call only measures; the second needs its own va_list because the first has consumed
  // args. A negative length, which signals an encoding error, gives an empty string.
  const int length = std::vsnprintf(nullptr, 0, format, args);
  std::string out(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  // size() + 1 lets vsnprintf write its terminating zero into the slot that std::string keeps
  // after its last character.
  if (length > 0) std::vsnprintf(out.data(), out.size() + 1, format, again);
#pragma GCC diagnostic pop
  va_end(again);
  va_end(args);
  return out;
}

void Log(const std::string& text) {
  if (LogFile) LogFile->Log(text);
}

TTerminalDef& DefinitionOf(const TTermMCR& reader) {
  // TermIndex is the index the reader was added with in Start, so it addresses the own station's
  // terminal list; at() raises for any other index.
  return KonfigTerm->Station->Terminals->Items(reader.TermIndex);
}

}  // namespace

TKorTerm::TKorTerm(const TServerOptions& options, platform::Clock& clock, bool echo_log)
    : options_(options), clock_(clock), echo_log_(echo_log) {
  Start();
}

TKorTerm::~TKorTerm() {
  if (RestartPending() && ErrorText_.empty() && LogFile) {
    // The worker threads still run: the line is written under their lock.
    auto line = [] { LogFile->Log(texts::kTakesNewSettings); };
    if (Handler) {
      Handler->WithLock(line);
    } else {
      line();
    }
  }
  Stop();
}

void TKorTerm::Start() {
  try {
    KonfigTerm = std::make_unique<TKonfigTerm>(clock_, options_.ProgramDir, options_.Args);
    KonfigTerm->Load();
    TKonfigTerm& konfig = *KonfigTerm;
    const std::string n = std::to_string(konfig.StationNo);
    if (!konfig.DataDir.empty() && konfig.StationNo > 0) {
      // Station 3 writes KORTERM3.LOG into the data directory; without a data directory or station
      // number nothing is logged.
      LogFile = std::make_unique<TLogFile>(konfig.DataDir + "KORTERM" + n + ".LOG", "%d;", clock_);
      LogFile->SetEcho(echo_log_);
      LogFile->SetLimits(kLogMax, kLogKeep);
      LogFile->Log("MCR-Server gestartet");
    }
    // Without an own station there is nothing to serve and nowhere to book.
    if (konfig.StationNo <= 0 || konfig.Station == nullptr) throw Exception(kNoStation);

    const std::string stamm_dir = AddBackslash(konfig.StationDir + kStamm);
    Ministamm = std::make_unique<TMinistamm>(stamm_dir, konfig, clock_);
    try {
      Ministamm->Open(konfig.StationNo);
    } catch (...) {
      // Whatever Open raises is replaced by one message naming the station number.
      throw Exception(Format(texts::kMiniNotFound, konfig.StationNo));
    }
    ZutModFile = std::make_unique<TZutModFile>(stamm_dir);
    ZutPlanFile = std::make_unique<TZutPlanFile>(stamm_dir);
    ZutMod = std::make_unique<TZutMod>(*ZutModFile);
    ZutPlan = std::make_unique<TZutPlan>(*ZutPlanFile);
    Bookings = std::make_unique<TBookings>(*konfig.Station, konfig);

    const TKonfigTerm* ports = KonfigTerm.get();
    SerialConnection = std::make_unique<TSerialConnection>(
        [ports](int32_t port_no) { return ports->DeviceForPort(port_no); });
    Handler = std::make_unique<TTermMCRHandler>();
    if (HasDebugSwitch(options_.Args)) {
      Handler->OnReaderLog = [this](TTerm* reader, const std::string& text) { ReaderLog(reader, text); };
    }
    Handler->OnReaderState = [this](TTermMCRHandler* sender, TTermMCR* reader) {
      ReaderStateChanged(sender, reader);
    };
    Handler->OnCardRead = [this](TTermMCRHandler* sender, TTermMCR* reader, bool& answer,
                                 int32_t& number) { CardRead(sender, reader, answer, number); };
    Handler->OnNewSettings = [this](TTermMCRHandler* sender) { NewSettings(sender); };
    Handler->OnNewStamm = [this](TTermMCRHandler* sender) { NewStamm(sender); };
    Handler->OnThreadError = [this](TTermMCRHandler* sender, const std::string& text) {
      ThreadError(sender, text);
    };
    Handler->OnDeliveryWaits = [](TTermMCRHandler*, const std::string& name) {
      Log(Format(texts::kDeliveryWaits, name.c_str()));
    };

    const TTerminalDefList& terminals = *konfig.Station->Terminals;
    for (int32_t i = 0; i < terminals.Count(); ++i) {
      const TTerminalDef& def = terminals.Items(i);
      const bool reader_type = def.TermType == kTermTypeMCR || def.TermType == kTermTypeZMCR;
      if (!reader_type || !IsBitSet(def.Options, kReaderOption)) continue;
      // The index i becomes the reader's TermIndex, and the address comes from the letter: 'A'
      // gives 1, 'C' gives 3.
      Handler->AddReader(i, def.PortNo, static_cast<uint8_t>(def.Letter - 0x40));
      // A port that fails to open sets the error, but the loop goes on adding readers; with
      // several failures the last port named wins, and the handler is not started.
      if (SerialConnection->OpenPort(def.PortNo, kBaud) == -1)
        ErrorText_ = "Comport " + std::to_string(def.PortNo) + texts::kPortNotOpened;
    }
    if (Handler->ReaderCount() == 0) ErrorText_ = "Keine MCR-Leser Definiert";
    // Under a service manager's watchdog the pollers send its sign of life,
    // four times in its interval, for as long as they make progress.
    if (const uint32_t watchdog_ms = platform::ServiceWatchdogMs(); watchdog_ms > 0) {
      // A 20000 ms watchdog gives 5000 ms; the lower bound keeps a watchdog under 4 ms from giving
      // 0.
      Handler->SetWatchdog(std::max<uint32_t>(watchdog_ms / 4, 1),
                           [] { platform::NotifyService("WATCHDOG=1"); });
    }
    if (ErrorText_.empty()) Handler->Start();
  } catch (const std::exception& e) {
    ErrorText_ = e.what();
  } catch (...) {
    ErrorText_ = "Unbekannter Fehler";
  }
  // Only the log line goes without the heading; ErrorText_ carries the heading for whoever shows
  // it.
  if (!ErrorText_.empty()) {
    Log("Fehler beim Starten: " + ErrorText_);
    ErrorText_ = kStartFailedHead + ErrorText_;
  }
}

void TKorTerm::Stop() {
  try {
    Handler.reset();  // both threads end before anything their events use goes away
    Log("MCR-Server beendet");
    Ministamm.reset();
    ZutMod.reset();
    ZutPlan.reset();
    ZutPlanFile.reset();
    ZutModFile.reset();
    Bookings.reset();
    SerialConnection.reset();  // closes the ports
    LogFile.reset();
    // The configuration goes last, since the port lambda of SerialConnection and DefinitionOf read
    // it.
    KonfigTerm.reset();
  } catch (...) {
    // The teardown goes on ending.
  }
}

std::string TKorTerm::TerminalName(const TTermMCR& reader) const {
  const TTerminalDef& def = DefinitionOf(reader);
  // Station 2, TermIndex 0 and name "Tor" give "S2T1 Tor".
  return Format("S%dT%d %s", static_cast<int>(def.Station->Number), reader.TermIndex + 1,
                def.Name.c_str());
}

void TKorTerm::ReaderStateChanged(TTermMCRHandler*, TTermMCR* Reader) {
  const std::string name = TerminalName(*Reader);
  // FaultCount_ moves by one for each reported change, so it equals the number of faulty readers
  // as long as each reader's fault and recovery reports alternate.
  if (Reader->Faulty) {
    ++FaultCount_;
    Log("Verbindung zu Terminal \"" + name + "\" fehlerhaft");
  } else {
    --FaultCount_;
    Log("Verbindung zu Terminal \"" + name + "\" wieder OK");
  }
}

void TKorTerm::ReaderLog(TTerm*, const std::string& Text) { Log(Text); }

void TKorTerm::ThreadError(TTermMCRHandler*, const std::string& Text) { Log(Text); }

std::string TKorTerm::GetStateText() const {
  std::string text = "Verbindungsfehler";
  // Without a handler or station the general text stands; otherwise the first faulty reader in
  // handler order is named.
  if (!Handler || !KonfigTerm || KonfigTerm->Station == nullptr) return text;
  for (int32_t i = 0; i < Handler->ReaderCount(); ++i) {
    const TTermMCR& reader = *Handler->Readers(i);
    if (!reader.Faulty) continue;
    const TTerminalDef& def = DefinitionOf(reader);
    return Format(texts::kTerminalFaulty, static_cast<int>(def.Station->Number),
                  reader.TermIndex + 1, def.Name.c_str());
  }
  return text;
}

TStationStatus TKorTerm::Status() const {
  TStationStatus status;
  status.Updated = clock_.Now();
  // The texts are Windows-1252 and are converted to UTF-8 for the status.
  status.State = Cp1252ToUtf8(FaultCount() > 0 ? GetStateText() : std::string(kAllReadersOk));
  if (!Handler || !KonfigTerm || KonfigTerm->Station == nullptr) return status;
  // Each counter is read on its own while the pollers may still bump it, so the result is a set of
  // separate values, not one consistent moment.
  constexpr auto kRelaxed = std::memory_order_relaxed;
  for (int32_t i = 0; i < Handler->ReaderCount(); ++i) {
    const TTermMCR& reader = *Handler->Readers(i);
    const TReaderCounters& c = reader.Counters;
    TReaderStatus r;
    r.Terminal = Cp1252ToUtf8(TerminalName(reader));
    r.Port = reader.PortNo;
    r.Address = reader.Address;
    r.Faulty = reader.Faulty;
    r.FaultySince = c.FaultySince.load(kRelaxed);
    r.Exchanges = c.Exchanges.load(kRelaxed);
    r.Answered = c.Answered.load(kRelaxed);
    r.Timeouts = c.Timeouts.load(kRelaxed);
    r.FrameErrors = c.FrameErrors.load(kRelaxed);
    r.NewCards = c.NewCards.load(kRelaxed);
    r.Repeats = c.Repeats.load(kRelaxed);
    r.Allowed = c.Allowed.load(kRelaxed);
    r.Denied = c.Denied.load(kRelaxed);
    r.NotStored = c.NotStored.load(kRelaxed);
    r.LastCard = c.LastCard.load(kRelaxed);
    status.Readers.push_back(std::move(r));
  }
  return status;
}

void TKorTerm::NewSettings(TTermMCRHandler*) {
  TakeOverSettings(KonfigTerm->DataDir);
  RestartPending_ = true;
}

void TKorTerm::NewStamm(TTermMCRHandler*) {
  const std::string& s = KonfigTerm->StationDir;
  // Renaming the delivery to STAMM.SNE first claims it: if that fails, no switch happens and the
  // current STAMM stays in use.
  if (platform::RenameNoReplace(s + kStammNeu, s + kStammSne) != 0) return;
  // The control thread deletes what these leave behind (STAMM.STA, STAMM.SNE).
  platform::RenameNoReplace(s + kStamm, s + kStammSta);
  platform::RenameNoReplace(s + kStammSne, s + kStamm);
  // The delivered data file may carry the old one's time-stamp: the next
  // lookup reloads (and measures the new file) whatever its time says.
  if (Ministamm) Ministamm->AnnounceChange();
}

void TKorTerm::CardRead(TTermMCRHandler*, TTermMCR* Reader, bool& Answer, int32_t& Number) {
  TBookingRecord& b = Bookings->Booking;
  b.Badge = static_cast<uint32_t>(Reader->LastBadge);
  // Dividing whole minutes by the 1440 minutes of a day yields a date-time with its seconds
  // dropped.
  b.Time = static_cast<double>(MinuteOf(clock_.Now())) / 1440.0;
  b.StationNo = static_cast<int16_t>(Bookings->Station.Number);
  b.Value1 = b.Value2 = b.Value3 = b.Value4 = 0;
  b.TermNo = static_cast<int16_t>(Reader->TermIndex + 1);
  const TTerminalDef& def = DefinitionOf(*Reader);
  const bool time_reader = def.TermType == kTermTypeMCR;
  b.Kind = time_reader ? kBookingTime : kBookingAccess;
  b.TimeReaderNo = time_reader ? 1 : 0;
  b.AccessReaderNo = time_reader ? 0 : 1;
  b.AccessGranted = 0;

  MiniRecord rec;
  // A zeroed record reads as nobody known: Used stays 0 unless FindByBadge fills it.
  std::memset(&rec, 0, sizeof rec);
  try {
    // The master data holds badges 0 to 999999999; one beyond its signed
    // field is nobody known.
    if (b.Badge <= static_cast<uint32_t>(INT32_MAX)) Ministamm->FindByBadge(rec, static_cast<int32_t>(b.Badge));
  } catch (const std::exception& e) {
    // The read is booked all the same, as a badge of nobody known.
    Log(e.what());
    std::memset(&rec, 0, sizeof rec);
  }
  // AuswNr carries the badge into CheckAccess even for nobody known; a badge above INT32_MAX
  // becomes a negative number here.
  rec.AuswNr = static_cast<int32_t>(b.Badge);

  if (b.Kind == kBookingAccess) {
    // Only access readers get Answer set; Number is raised only on a granted access and otherwise
    // keeps the value the handler passed in.
    Answer = true;
    b.AccessGranted = 0;
    // Position counts from 1, so the plan files of reader 1 serve the first terminal.
    if (CheckAccess(rec, Position(&def), b.Time)) {
      b.AccessGranted = -1;
      Number = kPositiveNumber;
    }
  }

  if (!Bookings->Write()) {
    TReaderCounters::Bump(Reader->Counters.NotStored);
    Log(Format("Fehler beim Speichern Ausweis %u!", static_cast<unsigned>(b.Badge)));
    // No passage without its booking: an access reader gets the negative answer.
    Number = 0;
    return;
  }

  // An unknown badge logs texts::kInvalidBadgePerson followed by "Ausweis!" inside the
  // parentheses; a known one logs its initial with a dot and its name.
  const bool used = rec.Used != 0;
  const std::string piece1 = used ? std::string(1, rec.Initial) + "." : texts::kInvalidBadgePerson;
  const std::string piece2 = used ? MiniTextOf(rec.Name) : "Ausweis!";
  std::string text;
  if (b.Kind == kBookingTime) {
    text = Format("Buchung Ausweis %u (%s%s)", static_cast<unsigned>(b.Badge), piece1.c_str(),
                  piece2.c_str());
  } else {
    text = Format("%s Zutritt Ausweis %u (%s%s) Leser \"Z%d %s\"",
                  IfStr(b.AccessGranted != 0, "Erlaubter", "Unerlaubter").c_str(),
                  static_cast<unsigned>(b.Badge), piece1.c_str(), piece2.c_str(),
                  static_cast<int>(b.AccessReaderNo), def.Name.c_str());
  }
  DateTimeParts t;
  TryDecodeDateTime(b.Time, &t);
  // Hours, minutes, day and month take two digits with leading zeros and the year four, as in
  // 08:05.
  text += Format(" %2.2d:%2.2d %2.2d.%2.2d.%4.4d", t.hour, t.minute, t.day, t.month, t.year);
  Log(Format("%s am Terminal \"S%dT%d %s\"", text.c_str(), static_cast<int>(b.StationNo),
             static_cast<int>(b.TermNo), def.Name.c_str()));
}

bool TKorTerm::CheckAccess(const MiniRecord& Record, int32_t ReaderNo, TDateTime When) {
  const TKonfigTerm& k = *KonfigTerm;
  // The ranges are signed settings: a serial of 2^31 and above compares by its
  // bits, as a negative number, as settings written for such cards expect.
  const int32_t badge = Record.AuswNr;
  // The three automatic ranges grant access before any plan is read, even to a badge not in the
  // master data: with V1 = 1000 and B1 = 1999, badge 1500 passes.
  if ((k.AutoZutrV1 <= badge && badge <= k.AutoZutrB1) ||
      (k.AutoZutrV2 <= badge && badge <= k.AutoZutrB2) ||
      (k.AutoZutrV3 <= badge && badge <= k.AutoZutrB3))
    return true;
  if (Record.Used == 0) return false;
  try {
    const std::string dir = AddBackslash(k.StationDir + kStamm);
    // Both files are switched to this station's and reader's plan before their records are read.
    ZutPlanFile->SelectReader(k.StationNo, ReaderNo, dir);
    ZutModFile->SelectReader(k.StationNo, ReaderNo, dir);
    ZutPlan->Read(Record.RecNr);
    const TZutPlanRecord& plan = ZutPlan->Rec;

    // Day 1 is the plan's start date; the table holds at most kZutPlanDays entries.
    const double day = std::trunc(When - plan.StartDate + 1);
    uint8_t model = static_cast<uint8_t>(plan.DefaultModel & 0xFF);
    if (day >= 1 && day <= plan.DayCount && day <= kZutPlanDays)
      model = plan.DayModels[static_cast<int>(day) - 1];

    int window = DayOfTheWeek(When);  // Monday 1 .. Sunday 7
    // A special day uses the eighth window instead of the weekday's, whatever day it falls on.
    if ((model & kZutSpecialDay) != 0) window = 8;
    if (window < 1) return false;
    ZutMod->Read(model & kZutModelMask);

    // The minute of the day from the decoded clock time: the product of a
    // minute-aligned date-time and 1440 may fall just below the whole number,
    // which would turn 08:00 into 07:59.
    DateTimeParts parts;
    if (!TryDecodeDateTime(When, &parts)) return false;
    const int32_t minute = parts.hour * 60 + parts.minute;
    const TZutModRecord& m = ZutMod->Rec;
    // Both bounds are inclusive: a window from 480 to 1020 admits 08:00 to 17:00, both minutes
    // included.
    return m.FromMinute[window - 1] <= minute && minute <= m.ToMinute[window - 1];
  } catch (...) {
    return false;  // an access decision that meets an error denies
  }
}

std::unique_ptr<TServerObject> CreateKorTerm(const TServerOptions& options) {
  return std::make_unique<TKorTerm>(options, platform::SystemClock());
}
