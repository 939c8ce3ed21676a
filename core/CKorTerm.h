// The server object: its construction starts the whole server (settings, log,
// master data, access files, booking writer, serial ports, reader handler),
// its destruction tears it down again. While the server runs it receives the
// reader handler's events: card reads, reader state changes, the reader trace
// and the two deliveries (new settings, new master data).
//
// Failure: the start never throws; its outcome is ErrorText. The teardown
// swallows every error. The event receivers report by log line; an error
// while a card read is processed is logged and the read is still booked.
// Threads: constructed, destroyed and asked for its state on the main thread;
// the receivers run on the worker threads with the handler's lock held.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/UDateTime.h"
#include "core/CServerObject.h"
#include "data/CBuchung.h"
#include "data/CMinistamm.h"
#include "data/CZugFile.h"
#include "log/CLogFile.h"
#include "platform/Clock.h"
#include "terminal/CTermHandler.h"

// The station's log of the running server; the server object creates and frees it.
extern std::unique_ptr<TLogFile> LogFile;

class TKorTerm : public TServerObject {
 public:
  // Starts the server; `echo_log` copies every log line to standard output.
  TKorTerm(const TServerOptions& options, platform::Clock& clock, bool echo_log = true);
  // Logs the take-over of new settings when a rebuild is pending, then stops.
  ~TKorTerm() override;
  TKorTerm(const TKorTerm&) = delete;
  TKorTerm& operator=(const TKorTerm&) = delete;

  std::string ErrorText() const override { return ErrorText_; }
  bool RestartPending() const override { return RestartPending_.load(); }
  void SetRestartPending(bool pending) override { RestartPending_ = pending; }
  int32_t FaultCount() const override { return FaultCount_.load(); }
  // "Verbindungsfehler", or the first faulty terminal by name.
  std::string GetStateText() const override;
  // State "Alle Terminals OK" or the first faulty terminal, and the readers' counters.
  TStationStatus Status() const override;

  // The handler's events.
  void CardRead(TTermMCRHandler* Sender, TTermMCR* Reader, bool& Answer, int32_t& Number);
  void ReaderStateChanged(TTermMCRHandler* Sender, TTermMCR* Reader);
  void ReaderLog(TTerm* Reader, const std::string& Text);
  void NewSettings(TTermMCRHandler* Sender);
  void NewStamm(TTermMCRHandler* Sender);
  void ThreadError(TTermMCRHandler* Sender, const std::string& Text);

  // Whether the badge of `Record` may pass at access reader `ReaderNo` (its
  // position in the station's list) at `When`. Any error denies.
  bool CheckAccess(const MiniRecord& Record, int32_t ReaderNo, TDateTime When);

  // This start's objects; empty where the start did not get that far.
  std::unique_ptr<TBookings> Bookings;
  std::unique_ptr<TTermMCRHandler> Handler;
  std::unique_ptr<TZutMod> ZutMod;
  std::unique_ptr<TZutPlan> ZutPlan;

 private:
  void Start();
  void Stop();
  // "S<station>T<terminal> <name>" of the reader's terminal definition.
  std::string TerminalName(const TTermMCR& reader) const;

  TServerOptions options_;
  platform::Clock& clock_;
  bool echo_log_;
  std::atomic<bool> RestartPending_{true};
  std::string ErrorText_;
  std::atomic<int32_t> FaultCount_{0};
};
